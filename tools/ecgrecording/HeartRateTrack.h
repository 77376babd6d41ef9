#pragma once
#include <cstddef>
#include <vector>

// The heart rate a monitor would show at each sample of a looped recording:
// the rate of the last complete RR interval, in whole beats per minute. Beats
// are found on the summed slope of all leads, which is large only inside QRS
// complexes whatever the electrical axis. The recording is treated as a loop,
// so the first beats take their interval from the last beat before the wrap.
class HeartRateTrack {
public:
    // leads: equally long sample vectors in millivolts.
    HeartRateTrack(const std::vector<std::vector<double>>& leads, int sampleRate);

    const std::vector<std::size_t>& beats() const { return beats_; }
    int bpmAt(std::size_t sample) const { return bpm_[sample % bpm_.size()]; }
    std::size_t size() const { return bpm_.size(); }

private:
    std::vector<std::size_t> beats_;
    std::vector<int> bpm_;
};
