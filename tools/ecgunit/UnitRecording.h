#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <vector>

// What the emulated unit plays: for each of its 800 sample instants a second,
// the twelve leads as 12-bit codes (I, II, III, aVR, aVL, aVF, V1..V6) and the
// heart rate it reports in the frame trailer. Played in a loop.
class UnitRecording {
public:
    using Codes = std::array<int, 12>;

    UnitRecording(std::vector<Codes> codes, std::vector<int> heartRate);

    // A 12-lead WFDB record (the PTB recording), resampled to 800 Hz and
    // converted to codes over +-9.09 mV; the heart rate is found in it.
    static UnitRecording fromRecord(const std::string& basePath);

    std::size_t size() const { return codes_.size(); }
    const Codes& codesAt(std::size_t sample) const { return codes_[sample % codes_.size()]; }
    int heartRateAt(std::size_t sample) const { return heartRate_[sample % heartRate_.size()]; }

private:
    std::vector<Codes> codes_;
    std::vector<int> heartRate_;
};
