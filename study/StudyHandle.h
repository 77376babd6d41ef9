#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Descriptor.h"
#include "platform/TextError.h"
#include "study/IndexStamp.h"
#include "study/StudyFileAccess.h"
#include "study/StudyUseLock.h"

// What a write of a study refused as changed in another program since this
// process read it throws: what this process holds of the study is no longer
// what is stored, and opening it again reads what is.
class StudyChangedElsewhere : public TextError {
public:
    using TextError::TextError;
};

// What a write of a study refused because another process holds it to
// change it throws: what this process changed may be saved once that
// process lets the study go, unless it changed the study meanwhile.
class StudyHeldElsewhere : public TextError {
public:
    using TextError::TextError;
};

// The one way a process makes, writes, empties or removes the files of a
// study: every open study has one handle, which holds the study's use lock
// (StudyUseLock) and knows what this process may do with it. Its files are
// reached within the database folder, never through a link, and only
// regular files are taken: a study whose signal file is a link or no
// regular file does not open.
//
// The protocol by which the processes of one folder share its studies
// (every other header points here):
//
// Locks, all on the study's signal file, all of the open file description
// (a flock, or a record lock set with F_OFD_SETLK):
// - shared flock and a read lock on byte 1: the study is held (open here);
// - exclusive flock: the study is being removed, or its signal file
//   replaced; had only when no one holds it;
// - write lock on byte 0: the study is owned; one process at a time.
// A lock dies with its process: a killed process leaves the study free.
// No study lock is ever waited for, but an opener waits out a removal's
// exclusive flock for up to two seconds (it lasts as long as a few
// renames, the index's write and a few unlinks). Whether anyone holds a
// study is asked (F_OFD_GETLK on bytes 0 and 1) without taking anything,
// so a question never keeps an opener out.
//
// States of a handle and the locks each holds:
// - Owner: held and owned. Its writes go through; the study's files change
//   only through their owner. A write of what a file holds already changes
//   no file (nor its times): an owner that only looked at a study, or saved
//   it unchanged, leaves it as it was, closing it included.
// - Reader: held, not owned. Writes nothing. It keeps a stamp of the
//   study's seven files (IndexStamp of each, or their absence), taken
//   before it read any of them or the study's record in STUDIES, and taken
//   again with that record while no other process's save is half done
//   (TVclErgoDatabase::readTablesForStudy, which tries the folder's lock
//   again for up to two seconds while another process holds it, and
//   leaves the study unopened when it is held longer). A reader whose
//   signal file may only be read (permissions, an immutable file, a medium
//   that cannot be written) can never own the study.
// - Removing: exclusive flock. Removes or replaces the files, then ends.
// Moves:
// - open: Owner when no other process owns the study (and the folder and
//   its signal file can be written), else Reader; create: Owner;
//   takeForRemoval: Removing, or nothing when anyone holds the study.
// - Reader to Owner (a takeover), at its first write (tryToOwn), never at
//   a read: only when no process owns the study AND the stamp is
//   unchanged, compared once the write lock is had, when no one else can
//   write: what it read is then what is stored, and it writes as any owner.
//   A changed stamp lets ownership go again: the handle stays Reader for
//   good, every write refused as changed in another program, until the
//   study is read again (readAgain).
// - Owner to Reader, for good: the study's name no longer refers to the
//   file held (removed or replaced under it); what it would write would be
//   lost or land on another study.
// - end: everything let go. A reopen in the same process may keep the
//   handle, and with it ownership; a Reader's reopen takes a new stamp.
//
// Order with the folder's write lock (FolderLock): a process may wait for
// the folder's lock while it holds studies, but under the folder's lock it
// only tries study locks, never waits for them (every removal is made under
// the folder's lock, so an open under it never meets one to wait out); so
// no two processes ever wait for each other.
//
// fork: a child shares its parent's open file descriptions, so it holds
// (and owns) what its parent held when it forked, until it closes them or
// execs (every descriptor here is close-on-exec).
//
// Network file systems: on NFS, Linux emulates flock with a record lock
// on the whole file, which meets the record locks above: there an owner
// keeps other processes from holding the study (their open fails after its
// wait), and any other holder keeps a process from owning it. The folder
// belongs on a local file system.
class StudyHandle : public StudyFileAccess {
public:
    enum class State { reader, owner, removing };

    // A study's file, named "%08d.<extension>" after its id (the
    // extensions are StudyArchive::extensions).
    static std::string fileName(int id, const char* extension);

    // The study of that id in the folder (its descriptor and path): held,
    // and owned when no other process owns it. Throws TextError "error
    // opening file" naming the signal file when it is missing, a link or no
    // regular file, or a removal kept it past the open's wait. In a folder that cannot be written
    // it is only read, every write refused with readOnlyRefusal.
    static std::unique_ptr<StudyHandle> open(int folder, const std::string& folderPath, int id,
                                             const std::string& readOnlyRefusal = {});
    // A new study: every file of the id made new and empty, never through a
    // link, its signal file held and owned. Null when a name of the id holds
    // anything already (a file, a link, dangling or not, a folder, a FIFO):
    // the id is not free, what is there is left as it is and nothing of the
    // id is made. Throws TextError "error creating file" naming a file that
    // cannot be made for another cause, leaving none made.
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
    // Owns the study to write it: true when this process owns it, after
    // taking it over when a reader may (see above); refusal() then tells
    // why not.
    bool tryToOwn();
    bool ownsFiles() const override;
    std::string refusal() const;
    // Throws why this process may not write the study: refusal(), as
    // StudyChangedElsewhere when the study changed since it was read here,
    // as StudyHeldElsewhere when another process holds it to change it.
    [[noreturn]] void refuse() const;
    // Asked, taking nothing: this process may not write the study, for
    // another process owns it, owns the file that is the study's now, or
    // changed it since this process read it.
    bool heldElsewhere() const;
    // Asked, taking nothing: this process is a reader, and what it read of
    // the study is no longer what is stored (another process wrote a file
    // of it since). An owner's files change only through it: never.
    bool changedSinceRead() const;
    // The study's files are about to be read again (a reopen): a reader
    // stamps them anew.
    void readAgain();

    // Removing only: removes every file of the study and every copy kept
    // beside them (StudyFileCopies), all or none (a name that is a link
    // loses the link, never what it leads to). Each file is first moved
    // aside (asideName); when one cannot be (immutable,
    // append-only, a folder at its name, anything at its aside name), every
    // file moved goes back and TextError names each file that could not go
    // (or what holds its aside name), and why. Once all are
    // aside, unlist takes the study off the index (what it throws puts the
    // files back too), and only then do the files go. Removals are made
    // under the folder's write lock: whatever a killed one left aside,
    // settleCutRemovals settles.
    void removeFiles(const std::function<void()>& unlist = {});
    // The name a file of a study has while its study is being removed: a
    // hidden name of its own in the same folder, which no listing of study
    // files takes for one.
    static std::string asideName(const std::string& name);
    // Settles the removals a kill cut, found by their files' aside names:
    // a study still listed gets every file back (its removal had not
    // reached the index), one no longer listed loses them. Only under the
    // folder's write lock, which every removal holds throughout, so no
    // removal at work is ever met; what cannot be settled is traced and
    // tried again next time. A folder at an aside name is left alone: a
    // removal never leaves one (it puts a folder it moved back at once).
    // A file put back whose name holds a file made since leaves that file
    // in place (it is the one used since the kill) and keeps the aside
    // content beside it as "<name>.kept" (or "<name>.kept-<n>"), once for
    // each content, traced (StudyFileCopies::keep): nothing is lost, nothing
    // is left to meet at every settling, and no count of cut removals ever
    // keeps the study from opening or going.
    static void settleCutRemovals(int folder, const std::string& folderPath,
                                  const std::function<bool(int id)>& listed);
    // Whether a removal of the study, at work or cut by a kill, has any of
    // its files aside now.
    static bool hasFilesAside(int folder, int id);
    // Removing only: puts the signal file of another name of the folder in
    // place of the study's, in one step.
    void replaceSignal(const std::string& sourceName);

    // A file of this study, named by its path in the folder; every file is
    // reached through the folder's descriptor whatever its path names now.
    // Mode 1 hands out a file a creation made as it was made; any other
    // file of the study it empties.
    int openFile(const FolderFile& file, int mode) override;
    void allowWrite() override;
    // A write of what a file holds already changes no file.
    void replaceFile(const FolderFile& file, std::string_view content) override;
    void replaceFile(const FolderFile& file, const ContentSource& source, std::string* knownDigest = nullptr) override;
    // A file of this study, as a write of it together with other files of
    // the folder (writeFilesTogether) names it, once this process may write
    // it (allowWrite); throws as openFile does for a path that is no file of
    // this study.
    FolderFile writableFile(const FolderFile& file);
    void keepDamagedCopy(const FolderFile& file, std::string_view content) override;
    void keepDamagedCopy(const FolderFile& file, const ContentSource& source) override;

private:
    StudyHandle(int folder, const std::string& folderPath, int id, StudyUseLock lock, State state);
    // The name of a file of this study in the folder, from its path;
    // throws for a path that is no file of this study.
    std::string nameOf(const std::string& path) const;
    std::string pathOf(const std::string& name) const;

    // What is stored under the study's seven names now.
    std::vector<IndexStamp> stampOfFiles() const;
    // Nothing of the study was written since this reader read it.
    bool unchangedSinceRead() const;
    // A write is refused for that alone: the study changed since it was
    // read here, and no other process owns it now.
    bool refusedAsChanged() const;

    int folder;
    std::string folderPath;
    int studyId;
    StudyUseLock use;
    State current;
    // The file held is no longer the study's: its name was removed or
    // replaced while the study was open here.
    bool lostFile = false;
    // The folder's path named another folder at the last write asked for.
    bool folderMoved = false;
    // A reader's stamp of the files it read.
    std::vector<IndexStamp> readStamp;
    // Found changed at a takeover: this reader stays one until it reads again.
    bool changedElsewhere = false;
    // Why every write is refused in a folder that cannot be written.
    std::string readOnlyRefusal;
    // The files a creation made, by name, until each is first opened or
    // replaced: a new study writes the very files it made.
    std::map<std::string, Descriptor> made;
};
