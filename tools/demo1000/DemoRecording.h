#pragma once
#include <cstddef>
#include <string>
#include <vector>

class WfdbRecord;

// The simulated source's recording "demo1000.ecg": frames of 13 little-endian
// doubles at the record's rate, one frame per sample instant, no header. The
// simulated source reads it with a range of 1.0 and 12 bits, so a value v
// becomes the code trunc(v * 2048) limited to -2048..2047:
//  - channels 0..11, the leads I, II, III, aVR, aVL, aVF, V1..V6, in millivolts,
//    limited to the file's range of -1.0..+1.0 mV;
//  - channel 12, the heart rate the program reads from that channel, stored
//    as bpm / 2048 so that it arrives as the whole number bpm.
namespace demorecording {

constexpr int kChannels = 13;
constexpr double kRange = 1.0;
constexpr double kScale = 2048.0;  // 2^(bits - 1) / range for 12 bits

struct Summary {
    std::size_t frames = 0;
    std::size_t limitedValues = 0;  // lead values beyond +-1 mV
};

// The file's frames, channel after channel.
std::vector<double> makeFrames(const WfdbRecord& record, Summary& summary);

// Writes the frames to `path` as little-endian doubles; throws on failure.
void writeFile(const std::vector<double>& frames, const std::string& path);

} // namespace demorecording
