/*
 * Writes and reads the archive's table of contents. comment builds the ergoArchive section from
 * study ids, sectionLines parses a comment back into that section's lines, and studyIdOf reads the
 * id from each line. entryName gives the names the entries use.
 */
#include "study/StudyArchive.h"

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
    // Both ends are found with the same blank set; for "  ab \n" first is 2 and last is 3, giving
    // "ab".
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace

std::string entryName(int id, const char* extension)
{
    char name[32];
    // 32 bytes hold any int. Id 12 gives "00000012.", and -12 gives "-0000012.".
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
        // Lines before the first header and lines of other sections are dropped; a later
        // ergoArchive header starts collecting again.
        if (inSection)
            lines.push_back(line);
    }
    return lines;
}

int studyIdOf(const std::string& line)
{
    std::size_t eq = line.find('=');
    std::int32_t id = 0;
    // Only the text after the first "=" is read. The key before it is not checked, so any
    // "key=number" line of the section yields an id.
    if (eq == std::string::npos || !readDecimalInt(std::string_view(line).substr(eq + 1), id))
        return 0;
    return id;
}

} // namespace StudyArchive
