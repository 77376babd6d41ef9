#pragma once
#include <functional>
#include <string>

#include "platform/Descriptor.h"
#include "platform/FolderFile.h"

// The notes of the creations and imports in progress in a database folder.
// A creation or an import writes a note naming the study and patient ids it
// gives out ("PENDINGSTUDY-<pid>") before it writes any of their files or
// records, keeps the note locked while it works, and removes it once the
// study is listed whole. A note that no live process holds locked belongs
// to a run that was killed: what it names is to be taken back. All of it is
// done under the folder's write lock.
class PendingNotes {
public:
    // The notes of the folder held open as folder (the descriptor stays the
    // caller's), whose path is folderPath: reached through the descriptor.
    PendingNotes(int folder, const std::string& folderPath) : folder(folder), folderPath(folderPath) {}

    // Writes this process's note naming the ids, and locks it.
    void begin(int studyId, int patientId);
    // Removes the note, then lets its lock go.
    void end();
    // Hands what each note of a killed run names to undo (patient 0: none),
    // then removes the note; a note whose undo throws stays, the reason
    // traced, for the next take-back to try again. A note that is not one (a link, a FIFO, a file
    // not written as a note) is set aside as "<note>.damaged" (numbered
    // when that name is taken), and what it might name is left alone.
    void takeBackDead(const std::function<void(int studyId, int patientId)>& undo);

private:
    FolderFile ownNote() const;

    int folder;
    std::string folderPath;
    // This process's note, locked while its work lasts.
    Descriptor held;
};
