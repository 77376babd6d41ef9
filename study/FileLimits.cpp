/*
 * Computes the byte limits of a study's files from its channel count, sampling rate and beat
 * count; channels are clamped to 0..TBeat::MaxLeads and a negative rate counts as 0.
 */
#include "study/FileLimits.h"

#include <algorithm>

#include "analysis/PackedBeatRecord.h"
#include "signal/TBeat.h"

namespace FileLimits {

std::uint64_t beatsInFile(std::uint64_t size, int channels)
{
    // Integer division counts whole records only, so a trailing partial record adds no beat.
    return size / static_cast<std::uint64_t>(PackedBeatRecord::size(std::clamp(channels, 0, TBeat::MaxLeads)));
}

std::uint64_t maxClassCount(std::uint64_t beats)
{
    // For example, 10 beats allow 24 classes.
    return 2 * (beats + 2);
}

std::uint64_t maxStudyFileSize(const std::string& extension, int channels, int samplingRate, std::uint64_t beats)
{
    constexpr std::uint64_t ecgHeader = 4096;
    if (extension == "study")
        return studyFile;
    if (extension == "events")
        return eventFile;
    if (extension == "report")
        return reportFile;
    const auto c = static_cast<std::uint64_t>(std::clamp(channels, 0, TBeat::MaxLeads));
    const auto rate = static_cast<std::uint64_t>(std::max(samplingRate, 0));
    // Two bytes a sample: 3 channels at 500 Hz take 3000 bytes for each second of recordingSpan.
    const std::uint64_t samples = 2 * c * rate * recordingSpan;
    if (extension == "ecg")
        return ecgHeader + samples;
    if (extension == "averages")
        return samples;
    if (extension == "beats")
        return mostBeats * static_cast<std::uint64_t>(PackedBeatRecord::size(static_cast<int>(c)));
    if (extension == "class") {
        // Half a second of samples a template, rounded up.
        const std::uint64_t templateLength = rate / 2 + 1;
        const std::uint64_t record = 4 + 64 + 4 + 4 + 8 * c * templateLength + 8 + 8 * c + 8 + 8 * c + 4 * c;
        // Beyond the class records, each beat counts twice at 4 bytes.
        return maxClassCount(beats) * record + 2 * 4 * beats;
    }
    // Any extension not listed above gives 0.
    return 0;
}

} // namespace FileLimits
