#include "study/StudyArchive.h"

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <sstream>
#include <strings.h>

#include "platform/CNumber.h"

namespace StudyArchive {

const char* const extensions[7] = {"study", "ecg", "beats", "class", "averages", "events", "report"};

namespace {

std::string trimmed(const std::string& text)
{
    const char* blanks = " \t\r\n\f\v";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace

std::string entryName(int id, const char* extension)
{
    char name[32];
    std::snprintf(name, sizeof name, "%08d.", id);
    return name + std::string(extension);
}

std::string comment(const std::vector<std::string>& studyIds)
{
    std::string text = "[ergoArchive]\n";
    for (const std::string& id : studyIds)
        text += "\nStudyID=" + id;
    return text + "\n \n";
}

std::vector<std::string> sectionLines(const std::string& comment)
{
    std::vector<std::string> lines;
    std::istringstream in(comment);
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        line = trimmed(line);
        if (line.empty() || line[0] == ';')
            continue;
        if (line.front() == '[' && line.back() == ']') {
            // Section names compare without regard to case, as in any ini file.
            inSection = ::strcasecmp(line.substr(1, line.size() - 2).c_str(), "ergoArchive") == 0;
            continue;
        }
        if (inSection)
            lines.push_back(line);
    }
    return lines;
}

int studyIdOf(const std::string& line)
{
    std::size_t eq = line.find('=');
    std::int32_t id = 0;
    if (eq == std::string::npos || !readDecimalInt(std::string_view(line).substr(eq + 1), id))
        return 0;
    return id;
}

std::uint64_t maxFileSize(const std::string& extension, int channels, int samplingRate)
{
    constexpr std::uint64_t xmlFile = 16u << 20;
    constexpr std::uint64_t day = 24 * 60 * 60;
    constexpr std::uint64_t beatsPerDay = 10 * day;
    constexpr std::uint64_t classes = 1024;
    constexpr std::uint64_t ecgHeader = 4096;
    if (extension == "study" || extension == "events" || extension == "report")
        return xmlFile;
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

} // namespace StudyArchive
