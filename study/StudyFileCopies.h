#pragma once
#include <optional>
#include <string>
#include <vector>

// The copies the program keeps beside a study's files: "<file>.kept",
// "<file>.kept-<n>" (what a cut removal had set aside, where a file was made
// since under the study's name) and "<file>.damaged", "<file>.damaged.<n>"
// (a damaged file's content, keepDamagedCopy). They are the study's: they
// live as long as it does, and go with it.
namespace StudyFileCopies {

// Whether name is a copy of the study file named file ("00000012.beats").
bool isCopyOf(const std::string& name, const std::string& file);

// The copies of the files of the study of that id among the names of a
// folder, and the study file each is a copy of.
struct Copy {
    std::string name;
    std::string file;
};
std::vector<Copy> copiesOf(const std::vector<std::string>& names, int id);

// Keeps the file named aside in the folder open as folder as a copy of the
// study file named file, whose name holds another file now: when that file
// or one of its kept copies holds the same bytes already, the aside file
// goes, else it takes the first free name of "<file>.kept", "<file>.kept-1",
// ... (found from one listing of the folder, however many there are).
// Answers the name that holds its content; nothing, errno set, when it can
// be neither removed nor renamed.
std::optional<std::string> keep(int folder, const std::string& aside, const std::string& file);

} // namespace StudyFileCopies
