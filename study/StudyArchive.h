#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The table of contents of a study archive, kept as the zip comment: an
// ini-style section "ergoArchive" with one "StudyID=<id>" line per study,
// and the names of the entries, built from integer ids only.
namespace StudyArchive {

// The files of a study in the order they are archived.
extern const char* const extensions[7];

// "%08d.<extension>": the name of a study file, in the database folder and
// in an archive alike.
std::string entryName(int id, const char* extension);

// "[ergoArchive]\n", then "\nStudyID=<id>" per id as given, then "\n \n".
std::string comment(const std::vector<std::string>& studyIds);

// The lines of the section "ergoArchive" of a comment, in order, each
// trimmed, blank lines and ";" comments dropped; empty when there is no
// such section.
std::vector<std::string> sectionLines(const std::string& comment);

// The study id of a line "StudyID=<decimal>"; 0 when the value is no
// 32-bit integer.
int studyIdOf(const std::string& line);

} // namespace StudyArchive
