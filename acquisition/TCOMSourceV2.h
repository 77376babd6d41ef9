#pragma once
#include <memory>
#include <mutex>

#include "acquisition/TCOMErgoDeviceV2.h"
#include "acquisition/TSource.h"

class TCOMSourceBuffer;
class TCOMSourceReader;
class TPacemakerBuffer;

// The source of the serial ECG acquisition unit: 13-slot frames at 800 a
// second, the three leads of the active group in their slots, the unit's
// trailer value (its heart rate) in slot 12.
class TCOMSourceV2 : public TSource {
public:
    TCOMSourceV2();
    explicit TCOMSourceV2(TCOMErgoDeviceV2::Timing timing);
    ~TCOMSourceV2() override;

    bool open(const char* port) override;
    void start() override;
    bool isRunning() override;
    int getReaderStatus() override { return 0; }
    int getAvailableBytes() override;
    int read(char* destination, int count) override;
    int getPacemakerPulse() override;
    void restoreBaseline() override;
    bool isRestoringBaseline(int) override { return false; }
    void setGroup(int group) override;
    bool stop() override;
    bool checkDeviceType(const std::string&) override { return true; }
    int getChannelCount() override { return 13; }
    int getSampleRate() override { return unit_.sampleRate; }
    int getBytesPerSample() override { return unit_.bytesPerSample; }
    int getResolution() override { return unit_.bits; }
    double getMinValue() override { return unit_.minValue; }
    double getMaxValue() override { return unit_.maxValue; }
    std::string getErrorText() override { return device_->getErrorText(); }
    std::string getCauseText() const { return device_->getCauseText(); }
    int getGroup() override;
    void abort() override;
    int getReaderError() override;

private:
    std::unique_ptr<TCOMErgoDeviceV2> device_;
    TCOMErgoDeviceV2::Characteristics unit_;
    // The reader and the queues are made and freed under lock_, together with
    // the group handed to a new reader, so a group asked for while a reader is
    // being made reaches it. stopLock_ lets one stop at a time wait for the
    // reader.
    std::mutex lock_;
    std::mutex stopLock_;
    std::unique_ptr<TCOMSourceBuffer> buffer_;
    std::unique_ptr<TPacemakerBuffer> pacemaker_;
    std::unique_ptr<TCOMSourceReader> reader_;
    int group_ = 1;
};
