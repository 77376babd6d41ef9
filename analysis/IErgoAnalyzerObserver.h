#pragma once
#include <cstdint>

// Told how an offline run of the rhythm analyses advances.
class IErgoAnalyzerObserver {
public:
    // After every analysis was started, before the first beat: the number of
    // beats in the numbered classes.
    virtual void analysisStarted(std::int32_t totalBeats) = 0;
    // After every 1000th valid beat: the valid beats processed so far.
    virtual void analysisProgress(std::int32_t processedBeats) = 0;
    // After every analysis was finished.
    virtual void analysisFinished() = 0;

protected:
    ~IErgoAnalyzerObserver() = default;
};
