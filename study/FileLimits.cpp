#include "study/FileLimits.h"

#include <algorithm>

namespace FileLimits {

std::uint64_t maxStudyFileSize(const std::string& extension, int channels, int samplingRate)
{
    constexpr std::uint64_t classes = 1024;
    constexpr std::uint64_t ecgHeader = 4096;
    if (extension == "study")
        return studyFile;
    if (extension == "events")
        return eventFile;
    if (extension == "report")
        return reportFile;
    const auto c = static_cast<std::uint64_t>(std::max(channels, 0));
    const auto rate = static_cast<std::uint64_t>(std::max(samplingRate, 0));
    const std::uint64_t samples = 2 * c * rate * day;
    if (extension == "ecg")
        return ecgHeader + samples;
    if (extension == "averages")
        return samples;
    if (extension == "beats")
        return beatsPerDay * (20 + 52 * c);
    if (extension == "class") {
        const std::uint64_t templateLength = rate / 2 + 1;
        const std::uint64_t record = 4 + 64 + 4 + 4 + 8 * c * templateLength + 8 + 8 * c + 8 + 8 * c + 4 * c;
        return 4 * beatsPerDay + classes * record;
    }
    return 0;
}

} // namespace FileLimits
