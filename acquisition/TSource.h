#pragma once
#include <string>

// A live sample source of a recording. Every implementation runs a reader
// thread of its own that fills a locked byte queue with interleaved frames of
// getChannelCount() samples of getBytesPerSample() bytes, little-endian; the
// acquisition driver pulls whole frames on its own thread.
//
// Lead group g (1..4) names the slots 3g-3, 3g-2 and 3g-1 of the frame; a
// source that acquires every lead at once reports group -1.
class TSource {
public:
    virtual ~TSource() = default;

    virtual bool open(const char* port) = 0;
    virtual void start() = 0;
    virtual bool isRunning() = 0;
    virtual int getReaderStatus() = 0;
    virtual int getAvailableBytes() = 0;
    virtual int read(char* destination, int count) = 0;
    virtual int getPacemakerPulse() = 0;
    virtual void restoreBaseline() = 0;
    virtual bool isRestoringBaseline(int channel) = 0;
    virtual void setGroup(int group) = 0;
    virtual bool stop() = 0;
    virtual bool checkDeviceType(const std::string& kind) = 0;
    virtual int getChannelCount() = 0;
    virtual int getSampleRate() = 0;
    virtual int getBytesPerSample() = 0;
    virtual int getResolution() = 0;
    virtual double getMinValue() = 0;
    virtual double getMaxValue() = 0;
    virtual std::string getErrorText() = 0;
    virtual int getGroup() = 0;
    virtual void abort() = 0;
    virtual int getReaderError() = 0;
};
