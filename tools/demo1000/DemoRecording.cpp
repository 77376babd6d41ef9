/*
 * Turns a WFDB record into the demo recording's frames and writes them to disk. makeFrames resets
 * the caller's Summary and fills it as it builds one flat vector holding, per sample instant, the
 * lead values and then one heart-rate value. writeFile then stores each double as eight
 * little-endian bytes.
 */
#include "tools/demo1000/DemoRecording.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "tools/ecgrecording/HeartRateTrack.h"
#include "tools/ecgrecording/WfdbRecord.h"

namespace demorecording {

std::vector<double> makeFrames(const WfdbRecord& record, Summary& summary)
{
    const auto leads = record.twelveLeads();
    const HeartRateTrack heartRate(leads, record.sampleRate());
    const std::size_t count = record.sampleCount();
    summary = {};
    summary.frames = count;
    std::vector<double> frames;
    frames.reserve(count * kChannels);
    // The heart rate is capped at 2047 bpm, which is the highest 12-bit code.
    for (std::size_t i = 0; i < count; ++i) {
        for (const auto& lead : leads) {
            // An example: 1.3 mV becomes 1.0 and is counted. Exact inequality works because clamp
            // returns the bound itself.
            const double limited = std::clamp(lead[i], -kRange, kRange);
            if (limited != lead[i])
                ++summary.limitedValues;
            frames.push_back(limited);
        }
        // Dividing by a power of two is exact, so the source's trunc(v * 2048)
        // gives the whole heart rate back.
        frames.push_back(std::min(heartRate.bpmAt(i), 2047) / kScale);
    }
    return frames;
}

void writeFile(const std::vector<double>& frames, const std::string& path)
{
    std::vector<unsigned char> bytes(frames.size() * 8);
    for (std::size_t k = 0; k < frames.size(); ++k) {
        std::uint64_t bits = std::bit_cast<std::uint64_t>(frames[k]);
        // The low byte is taken first while shifting right, so the file is little-endian on any
        // host.
        for (int b = 0; b < 8; ++b, bits >>= 8)
            bytes[k * 8 + static_cast<std::size_t>(b)] = static_cast<unsigned char>(bits & 0xFF);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // The check comes after close, so a failed write or final flush both throw.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

} // namespace demorecording
