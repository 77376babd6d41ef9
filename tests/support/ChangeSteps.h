#pragma once
// The steps of a change of several files, told apart by the names a
// watched write step gives ("rename <from> <to>", "unlink <name>"): a new
// content renamed over its file, and a name that kept a content for the
// change going at its end.
#include <string>

#include "platform/ChangeJournal.h"

namespace changeSteps {

// Whether the name is one a change keeps a content under (a temporary, an
// old file or a file's first bytes), not the journal's own temporary.
inline bool isKeptName(const std::string& name)
{
    if (name.starts_with(std::string(ChangeJournal::fileName)))
        return false;
    for (const char* mark : {ChangeJournal::temporaryMark, ChangeJournal::oldFileMark, ChangeJournal::oldBytesMark})
        if (name.find(mark) != std::string::npos)
            return true;
    return false;
}

// A rename that puts a new content in its file's place.
inline bool placesAFile(const std::string& step)
{
    if (!step.starts_with("rename "))
        return false;
    const std::string to = step.substr(step.rfind(' ') + 1);
    return !isKeptName(to) && to != ChangeJournal::fileName;
}

// The removal of a name that kept a content for the change.
inline bool removesAKeptName(const std::string& step)
{
    return step.starts_with("unlink ") && isKeptName(step.substr(7));
}

} // namespace changeSteps
