#pragma once
#include <optional>
#include <string>

#include "platform/Descriptor.h"

// Which process uses a study, told by a lock that only a live process holds:
// every process that has a study open (recording, processing or reviewing
// it) holds an flock on the study's signal file, shared, for as long as the
// study is open, and a delete holds it exclusively while it removes the
// files. The signal file keeps its inode for the study's whole life (it is
// written in place, never replaced), so its lock stands for the study; a
// lock dies with its process, so a killed recorder leaves its study free.
// No lock is ever waited for, and a read-only descriptor is enough, so a
// folder that may only be read takes part too.
class StudyUseLock {
public:
    // Holds no study.
    StudyUseLock() = default;
    StudyUseLock(StudyUseLock&&) noexcept = default;

    // Holds the study of that signal file shared. ownsStudy() tells whether
    // no other process held it at that moment: the first holder is the one
    // that may change the study; later holders may only read it. A study
    // without a signal file is owned: no other process can hold it.
    static StudyUseLock share(const std::string& signalFile);
    // Holds the study exclusively, for removing it; nothing when another
    // process holds it.
    static std::optional<StudyUseLock> takeForRemoval(const std::string& signalFile);
    // Whether another process holds the study now (without holding it).
    static bool heldElsewhere(const std::string& signalFile);

    bool ownsStudy() const { return owner; }

private:
    Descriptor file;
    bool owner = true;
};
