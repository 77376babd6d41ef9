#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "study/StudyFileAccess.h"
#include "study/StudyUseLock.h"

// The one way a process makes, writes, empties or removes the files of a
// study: every open study has one handle, which holds the study's use lock
// (StudyUseLock) and knows what this process may do with it. Its files are
// reached through the folder's descriptor, never through a link, and only
// regular files are taken: a study whose signal file is a link or no
// regular file does not open.
//
// States and their moves:
// - Reader: holds the study shared and writes nothing of it. Every write
//   asked for (and every question whether the study is held elsewhere)
//   tries to take ownership first: it becomes Owner when no other process
//   owns the study and the study's name still refers to the file it holds
//   (never in a folder that cannot be written).
// - Owner: holds the study and owns it; its writes go through. It goes back
//   to Reader for good when the study's name no longer refers to the file
//   it holds (removed or replaced under it): that file is no longer the
//   study's.
// - Removing: holds the study exclusively, no other process holding it;
//   removes or replaces the study's files, then ends with the handle.
// An open starts as Owner when no other process owns the study, else as
// Reader; a creation starts as Owner; a removal as Removing. The handle's
// end lets everything go; a reopen in the same process may keep the handle,
// and with it what the process may do.
class StudyHandle : public StudyFileAccess {
public:
    enum class State { reader, owner, removing };

    // A study's file, named "%08d.<extension>" after its id (the
    // extensions are StudyArchive::extensions).
    static std::string fileName(int id, const char* extension);

    // The study of that id in the folder (its descriptor and path): held,
    // and owned when no other process owns it. Throws TextError "error
    // opening file" naming the signal file when it is missing, a link or no
    // regular file, or is being removed. In a folder that cannot be written
    // it is only read, every write refused with readOnlyRefusal.
    static std::unique_ptr<StudyHandle> open(int folder, const std::string& folderPath, int id,
                                             const std::string& readOnlyRefusal = {});
    // A new study: its signal file made (empty), held and owned. Throws
    // TextError "error creating file" naming it when it cannot be.
    static std::unique_ptr<StudyHandle> create(int folder, const std::string& folderPath, int id);
    // The study held exclusively for removing its files; null when another
    // process holds it.
    static std::unique_ptr<StudyHandle> takeForRemoval(int folder, const std::string& folderPath, int id);
    // Whether another process holds the study of that id now.
    static bool heldElsewhere(int folder, int id);

    // Why a change of a study another process holds is refused, naming it.
    static std::string heldElsewhereText(int id);

    int id() const { return studyId; }
    State state() const { return current; }
    // Owner since the study was opened or created: what this process read
    // of the study's files is what they hold (a reader that took over holds
    // what it read before the owner's last writes).
    bool ownedSinceOpen() const { return current == State::owner && !tookOver; }
    // Whether this process may write the study now, taking ownership when a
    // reader can; refusal() then tells why not.
    bool mayWrite() override;
    std::string refusal() const;
    // This process may not write the study because another one owns it,
    // or owns the file that is the study's now.
    bool heldElsewhere();

    // Removing only: removes every file of the study (a name that is a link
    // loses the link, never what it leads to).
    void removeFiles();
    // Removing only: puts the signal file of another name of the folder in
    // place of the study's, in one step.
    void replaceSignal(const std::string& sourceName);

    // A file of this study, named by its path in the folder; every file is
    // reached through the folder's descriptor whatever its path names now.
    int openFile(const FolderFile& file, int mode) override;
    void allowWrite() override;
    void replaceFile(const FolderFile& file, std::string_view content) override;
    void keepDamagedCopy(const FolderFile& file, std::string_view content) override;

private:
    StudyHandle(int folder, const std::string& folderPath, int id, StudyUseLock lock, State state);
    // The name of a file of this study in the folder, from its path;
    // throws for a path that is no file of this study.
    std::string nameOf(const std::string& path) const;
    std::string pathOf(const std::string& name) const;

    int folder;
    std::string folderPath;
    int studyId;
    StudyUseLock use;
    State current;
    // The file held is no longer the study's: its name was removed or
    // replaced while the study was open here.
    bool lostFile = false;
    // Became the owner after it opened the study as a reader.
    bool tookOver = false;
    // Why every write is refused in a folder that cannot be written.
    std::string readOnlyRefusal;
};
