#pragma once
#include <cstdint>

// The longest recording the program makes: the acquisition (the program's
// and ecgrecord's) stops there and tells why, and every file of a study is
// sized for it with room to spare (FileLimits).
namespace LongestRecording {

constexpr int seconds = 24 * 60 * 60;

// The samples of each channel such a recording holds at that rate.
constexpr std::int64_t samples(int samplingRate)
{
    return static_cast<std::int64_t>(seconds) * samplingRate;
}

} // namespace LongestRecording
