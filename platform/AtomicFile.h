#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>
#include <sys/types.h>

#include "platform/FolderFile.h"

// Every step is taken through the file's folder (see FolderFile): the
// temporary, the rename and the look at the old file never go through the
// folder's path, and a link in the file's place is replaced, never followed.

// Replaces the file with content as a whole: the content goes to a new
// temporary file in the same folder, is flushed to disk and is then renamed
// over the old file, so a crash or a full disk leaves either the old file or
// the new one, never an empty or half-written file. An existing file keeps
// its permissions. Throws TextError naming the file when anything fails; the
// old file is then untouched and no temporary file is left behind. A change
// of several files that a kill or a failure cut in the folder is settled
// first (settleCutChange): the file is never written over half of it.
void writeFileAtomically(const FolderFile& file, std::string_view content);

// Content made piece by piece, for a file too large to be built whole in
// memory: called, it gives put each piece in order. Each call gives the
// same bytes; a piece is not kept once put returns.
using ContentSource = std::function<void(const std::function<void(std::string_view)>& put)>;
// The same, the content written as the source gives it.
void writeFileAtomically(const FolderFile& file, const ContentSource& source);

// Gives the file from of the folder open as fromFolder the name to in the
// folder toFolder (one file system), only where nothing of that name is:
// false, errno set (EEXIST: the name is taken), when it cannot. On a file
// system without rename flags a new link is made where nothing is, or,
// without links either, the name is looked at first and renamed into.
bool moveWithoutReplacing(int fromFolder, const std::string& from, int toFolder, const std::string& to);

// A file and the content it is to hold: the bytes, or, where a source is
// given, what the source gives.
struct FileContent {
    FolderFile file;
    std::string content;
    ContentSource source = {};
    // Where given with a source, the digest of what the file holds as far
    // as its writer knows (empty: not known): a content of another digest
    // is written without the old file being read back to compare. Once the
    // change has landed it is the digest of the file's content; empty when
    // the change failed.
    std::string* knownDigest = nullptr;
};
// Bytes written over the bytes at offset of a file (a signal file's
// header), in place, as part of a change of several files.
struct InPlaceWrite {
    FolderFile file;
    std::uint64_t offset = 0;
    std::string content;
};
// Replaces the files, all of one folder, and writes the bytes in place, as
// one change: afterwards every file holds its new content, or, when any
// step fails, every file holds what it held before, and StorageError names
// the file, the step and its cause. Each new content first goes to a
// temporary file flushed to disk, so a full disk or a failing medium stops
// the change before any file is replaced; then, for more than one file or
// any bytes in place, a journal of the change (ChangeJournal) is written
// and flushed; then every old file still to be replaced is kept under a
// name of its own ("<name>.old-<pid>-<n>": a link, or a flushed copy), the
// first bytes of a file written in place likewise ("<name>.oldbytes-..."),
// and the folder flushed; then the bytes are written in place, and each
// file's new content is renamed over it in the order given. One file alone
// keeps its old file under a temporary's name while it works. A later step
// that fails puts every file back; when a put-back fails too, the old files
// and the journal stay (one file alone gets a journal then; where none can
// be written, the error names where its old content is kept), the error
// says so (putBackLater), and the next open or write of the folder puts
// them back (settleCutChange); a process killed anywhere in between is
// settled the same way. The folder is flushed after the last file is in
// place; the names keeping old contents go then, and the journal last. A
// file that holds its new content already is not written, nor its times
// changed; a folder in a file's place refuses the whole change. A change
// cut earlier in the folder is settled first; one that cannot be settled
// refuses this one. Every temporary and kept name is held (heldAtWork)
// until the change ends.
void writeFilesTogether(const std::vector<FileContent>& files, const std::vector<InPlaceWrite>& inPlace = {});

// Keeps content beside the file as "<path>.damaged", or as the first of
// "<path>.damaged.1", "<path>.damaged.2", ... that nothing holds yet: an
// earlier copy a user could still recover is never replaced, and a folder
// of such a name is passed over. Written once as writeFileAtomically writes,
// however many copies there are already (one listing of the folder finds
// the free name); answers the name taken, and throws TextError as it does.
// A copy of that series holding the same bytes already is not made again:
// the same damage found at every start is kept once, and its name answered.
std::string keepDamagedCopy(const FolderFile& file, std::string_view content);
// The same, the content given by the source (read twice: once to know it,
// once to write it).
std::string keepDamagedCopy(const FolderFile& file, const ContentSource& source);
// Moves the file (or link) to the first free name of the same series;
// answers the name taken. Throws TextError when it cannot.
std::string moveDamagedAside(const FolderFile& file);

// Opens a new file beside the file of that name in the folder, under a name
// no one else uses ("<name>.tmp-<pid>-<n>", tempName), for writing; -1 with
// errno when it cannot. Made with mode (the umask applies), so that a file
// that replaces another is never more readable than it, not even while it
// is written: a process that opened it then would read all written later.
// Held at work (see heldAtWork) for as long as the descriptor is open.
int createTemporary(int folder, const std::string& name, std::string& tempName, mode_t mode = 0666);
// A name of that form, not yet used by this process.
std::string temporaryName(const std::string& name);
// Whether a live process is at work on the file of that name: it holds the
// record lock every writer holds on each temporary and kept file of its
// change while it works. A lock, never a process id or a file's times: a
// restart, a copy or a clock set wrong changes nothing of the answer.
bool heldAtWork(int folder, const std::string& name);

// A name that a change of several files (writeFilesTogether) cut by a kill
// left keeping an old content, without a journal that still tells it (its
// journal damaged, emptied or taken out of the folder).
struct LeftTemporary {
    // "<of>.old-<pid>-<n>" or "<of>.oldbytes-<pid>-<n>".
    std::string name;
    std::string of;
};
// The names of the folder keeping old contents for changes cut without
// their journals, that the folder does not prove changed nothing: of each
// such change (the names of one "<pid>-<n>"), every name, when one of its
// files no longer holds what its kept name holds. None that a journal of
// the folder that checks keeps contents under. Only a change whose journal
// was lost leaves such names: they are made once the journal is in place,
// and go before it. One listing of the folder. changedNothingToo: those of
// changes the folder proves changed nothing as well.
std::vector<LeftTemporary> cutChangeTemporaries(int folder, bool changedNothingToo = false);

// Removes from the folder the temporary files that writes of processes
// killed left behind ("<name>.tmp-<pid>-<n>", never-placed contents, or the
// old file a change of one file alone kept while it worked): those no live
// process holds at work (heldAtWork; where that cannot be told, those of a
// process that no longer runs). Every other file is
// left alone; given a name, only that name's temporaries are looked at, and
// only those of processes that no longer run (a folder of the user's holds
// other programs' files). A name that the
// folder's journal of a cut change keeps a content under is never removed
// (nothing is while that journal cannot be read). For the whole folder,
// the names a change cut without its journal left keeping old contents are
// removed only where every one of them holds what its file holds now (the
// change changed nothing); the others stay until someone deals with them,
// and are told in leftByCutChange when given. Answers how many were
// removed; a folder that cannot be read removes none.
int removeStaleTemporaries(int folder, const std::string& ofName = {},
                           std::vector<LeftTemporary>* leftByCutChange = nullptr);
