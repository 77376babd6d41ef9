/*
 * Declares a simulated real-time source that replays a file of little-endian doubles through the
 * TSource interface. Its fields fix the stream's shape: channel count, sample rate, symmetric
 * range, output sample width and resolution, and the header length skipped in the file. It owns a
 * buffer, which is a byte queue, and a reader thread that fills it. The lead-group, baseline,
 * pacemaker and error calls give constant answers.
 */
#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "acquisition/TSource.h"

class TSimRealTimeSourceDoubleBuffer;
class TSimRealTimeSourceDoubleReader;

// A source that replays a file of frames of doubles (physical values in
// -range..+range) in real time and in a loop. It has no lead groups: every
// frame carries every channel.
class TSimRealTimeSourceDouble : public TSource {
public:
    TSimRealTimeSourceDouble(const std::string& fileName, int channelCount, int sampleRate, double range,
                             int bytesPerSample, int bits, int headerLength);
    ~TSimRealTimeSourceDouble() override;

    bool open(const char*) override { return true; }
    void start() override;
    bool isRunning() override;
    int getReaderStatus() override { return 0; }
    int getAvailableBytes() override;
    int read(char* destination, int count) override;
    int getPacemakerPulse() override { return 0; }
    void restoreBaseline() override {}
    bool isRestoringBaseline(int) override { return false; }
    void setGroup(int) override {}
    bool stop() override;
    bool checkDeviceType(const std::string&) override { return true; }
    int getChannelCount() override { return channelCount_; }
    int getSampleRate() override { return sampleRate_; }
    // The output width the reader converts to; the file itself holds 8 bytes per value.
    int getBytesPerSample() override { return bytesPerSample_; }
    int getResolution() override { return bits_; }
    double getMinValue() override { return -range_; }
    double getMaxValue() override { return range_; }
    std::string getErrorText() override { return {}; }
    // -1 is the TSource mark for a source that acquires every lead at once.
    int getGroup() override { return -1; }
    void abort() override {}
    int getReaderError() override { return 0; }

private:
    std::string fileName_;
    int channelCount_;
    int sampleRate_;
    double range_;
    int bytesPerSample_;
    int bits_;
    int headerLength_;
    std::mutex lock_;
    std::mutex stopLock_;
    std::unique_ptr<TSimRealTimeSourceDoubleBuffer> buffer_;
    std::unique_ptr<TSimRealTimeSourceDoubleReader> reader_;
};
