#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/StorageError.h"

// What a change of several files of one folder (writeFilesTogether) is about
// to do, written to the folder before its first file changes and removed
// once every file holds its new content: a change cut by a kill, or by a
// failure that its own put-back could not undo, is put back whole from it
// by whoever next writes or opens the folder. Each file is known by the size
// and digest of its new content, so a put-back touches only a file that
// holds what the change wrote, and doing it twice (a kill while putting
// back) does it once.
struct ChangeJournal {
    // The folder's one journal: every change of several files of a folder
    // is made under the folder's write lock, so one name is enough, and it
    // is found without listing a folder of many thousand files.
    static constexpr const char* fileName = "SAVEJOURNAL";
    // The most bytes a change writes in place: a signal file's header.
    static constexpr std::uint64_t largestPatch = 4096;
    // What a name keeping a content for a change ends with, before
    // "<pid>-<n>": a temporary holds a content the change wrote, never
    // put in place (or, for a change of one file alone, its old file while
    // the change works); a kept old file and a file's kept first bytes hold
    // what the file held before the change, from the moment they are named
    // to the end of the change. So the folder tells what each holds without
    // the journal: "<pid>-<n>" is one for all the names a change keeps.
    static constexpr const char* temporaryMark = ".tmp-";
    static constexpr const char* oldFileMark = ".old-";
    static constexpr const char* oldBytesMark = ".oldbytes-";

    // A file put in place whole.
    struct File {
        std::string name;
        // Holds the new content until it takes the file's place (swapped
        // with the old file by the build before, it held the old file then).
        std::string temporary;
        // Where the old file is kept (a link to it, or a flushed copy)
        // before the new content is renamed over it: "<name>.old-<pid>-<n>"
        // (a temporary's name in journals of the build before, and for one
        // file alone); empty for a file that did not exist.
        std::string backup;
        bool existed = false;
        std::uint64_t size = 0;
        std::string digest;
    };
    // Bytes written in place (a signal file's header): the bytes they
    // replace are kept here, fewer than size where the file ended before
    // the patch's end (the put-back ends it there again).
    struct Patch {
        std::string name;
        std::uint64_t offset = 0;
        std::string before;
        std::uint64_t size = 0;
        std::string digest;
        // Where the file's first bytes up to the patch's end are kept, as
        // they were ("<name>.oldbytes-<pid>-<n>"), before any is written:
        // the folder keeps them when the journal is lost. Empty in journals
        // of the build before.
        std::string kept = {};
    };
    std::vector<File> files;
    std::vector<Patch> patches;

    // The text written: a first line, every entry with its place, the
    // number of entries and its own digest, the same entries again from the
    // next 4 096-byte boundary, and the end mark. Forms of the builds before
    // (each entry once without a digest of its own; or a patch without its
    // kept bytes) are still read.
    std::string text() const;
    // Whether the text is whole: it ends with its end mark and the digest
    // of all before it. A journal appears under its name once written, so
    // one that does not check was damaged after (a byte changed, its end
    // lost), not cut while written.
    static bool checks(std::string_view text);
    // The journal, only when the text checks and is wholly of the form the
    // program writes (or wrote before: each entry once, without a digest of
    // its own), both writings of every entry alike and each proven by its
    // own digest: every name a plain name of the folder (no '/', NUL,
    // "." or ".."), each temporary name "<name>.tmp-<pid>-<n>" of its own
    // file, each backup that or "<name>.old-<pid>-<n>", a patch's kept bytes
    // "<name>.oldbytes-<pid>-<n>", a backup exactly for a file that existed, every name
    // taken once, a patch within largestPatch that replaces no more bytes
    // than it writes, digests of SHA-256. Nothing for any other text: a
    // journal planted or damaged is never acted on. (Whether a patch that
    // replaces fewer bytes fits its file is known only in the folder: see
    // settleCutChange.)
    static std::optional<ChangeJournal> parse(std::string_view text);
    // The names of the folder that keep a file's content for the change.
    std::set<std::string> keptNames() const;
};

// What a damaged text of a journal still tells: its entries that can be
// read, each of the program's form on its own (those of the form written now
// proven by their own digests, wherever a damage left one of their two
// writings); whole when they are every entry of the change, each proven, so
// that the change is known as from a journal that checks.
struct ReadableJournal {
    ChangeJournal journal;
    bool whole = false;
};
ReadableJournal readDamagedJournal(std::string_view text);

// Writes the journal to the folder open as folder under a temporary name,
// flushed and locked (flock) there, and only then gives it the journal's
// name where none is, and flushes the folder: no other process ever finds
// it half written or free. Answers its descriptor, locked while the change
// is at work so that no other process settles it meanwhile; -1 with errno
// set when it cannot (no journal is left then).
int writeChangeJournal(int folder, const ChangeJournal& journal);
// For tests. The text of each journal written from now on is told to seen
// before it is written; an empty function tells none.
void watchJournals(std::function<void(const std::string& text)> seen);

// The names, one after the other, as a message lists them; an empty name
// (the folder itself, as a put-back answers it) is told as folder.
std::string joinedNames(const std::vector<std::string>& names, const std::string& folder = "the folder");

// Whether the file of the change holds its new content.
bool holdsNewContent(int folder, const ChangeJournal::File& file);
// The name that keeps the old content of a file of the change once its new
// content has taken the file's place.
const std::string& nameKeepingOldFile(int folder, const ChangeJournal::File& file);

// Puts back what the change placed, last first, every step through the
// write steps: a file holding its new content gets its old file back, or
// goes when it did not exist; bytes written in place get their old bytes
// back where they hold the new ones (the first patchesWritten always, as
// the writer knows it wrote them); then the folder is flushed. Answers the
// names of what could not be put back (an empty name for the folder, when
// its flush failed), with the first such failure's errno in error; none
// when all is as before the change.
std::vector<std::string> putBackChange(int folder, const ChangeJournal& journal, std::size_t patchesWritten,
                                       int& error);

// Ends a change once its files are all new or all as before: the names
// that kept contents for it go and the folder is flushed, and only then the
// journal open as journalFd is removed, if the journal's name still holds
// it, and the folder flushed again. false, errno set, when nothing of that
// could be done (the change is then as it was); once a name has gone, the
// change is known as ended, and a journal that could not go is ended by the
// next settling.
bool endChange(int folder, const ChangeJournal& journal, int journalFd);

// What the folder keeps of a change cut and left without a journal that
// tells it whole.
struct KeptContents {
    // Names that keep what a file held before the change.
    std::vector<std::string> old;
    // Names that hold a content the change wrote and never put in place.
    std::vector<std::string> neverSaved;
};
// Of the entries read from a damaged journal (readable), each by its
// digests: the name keeping the old content of a file that holds its new
// one, the temporary of one that does not but holds the new content there;
// then each name that a change cut without its journal left keeping an old
// content (left, see cutChangeTemporaries) and no entry tells.
KeptContents keptContents(int folder, const ChangeJournal& readable, const std::vector<LeftTemporary>& left);
// Sentences that name them, in the program's language.
std::string keptContentsText(const KeptContents& kept);

// A change of the folder refused because of its journal: one that is
// damaged, or whose change cannot be settled. The user's text names the
// journal, what failed and what to do, in the program's language when it
// is asked for; what() is the developers' text.
class JournalRefusal : public StorageError {
public:
    // message: a message of the catalogue whose "%s" take values in order,
    // then the cause (number), when there is one.
    JournalRefusal(const std::string& path, int number, const std::string& detail, const char* message,
                   std::vector<std::string> values);
    // The same, the values made each time the text is, in the program's
    // language of that moment.
    JournalRefusal(const std::string& path, int number, const std::string& detail, const char* message,
                   std::function<std::vector<std::string>()> values);
    std::string userText() const override;

private:
    const char* message_;
    std::function<std::vector<std::string>()> values_;
};

// What settleCutChange found. foreign: something under the journal's name
// that is not wholly a journal of the program (a link, a folder, a FIFO, a
// file too large, a text that neither begins as a journal nor ends with
// its end mark, names and sizes of no change of the program, or a patch
// that kept the bytes up to its file's end over a file that now goes on
// past the patch), left alone; setAside: the same, moved aside.
enum class CutChange { none, settled, atWork, foreign, setAside };
// Settles the change the folder's journal names, when no live process is at
// work on it (its lock is free): the change is put back whole and the
// journal removed; a change that had landed already (its old files gone,
// as only its end removes them) is ended as it stands. A damaged journal
// whose entries are all still proven (readDamagedJournal) is settled as one
// that checks. Every region written in
// place is written back whole, whatever it holds now (a write cut inside
// it is torn), and a file that ended before the patch's end ends there
// again, so settling twice does it once.
// Given setAsideAs, what is foreign under the journal's name is moved aside
// ("SAVEJOURNAL.damaged", ...) and its path kept there; without it, it is
// left as it is; nothing it names is touched either way.
// Throws JournalRefusal naming the journal (folderPath/SAVEJOURNAL) when
// the journal is damaged beyond that (of the program's form, or empty, as
// the program never leaves one, it no longer tells its change whole: it
// stays, and with it every name of the folder, until someone deals with it;
// the text names the files that keep old contents, and apart those that
// hold new contents never put in place, where it can: keptContents) or the
// change cannot be put back whole (it stays for the next try).
CutChange settleCutChange(int folder, const std::string& folderPath, std::string* setAsideAs = nullptr);

// The user's text, in the program's language, telling that what was under
// the journal's name at path was no journal of the program and was moved
// aside as asidePath, nothing it names touched.
std::string journalSetAsideText(const std::string& path, const std::string& asidePath);

// Whether the folder holds a journal that no live change holds (one open of
// its name, no listing): a change cut and left for settling.
bool cutChangeLeft(int folder);

// The names the folder's journal keeps contents under (none without one):
// no clean-up of temporaries removes them while the journal is there.
// Nothing when something is under the journal's name that is not a journal
// of the program that checks: any name may be kept.
std::optional<std::set<std::string>> namesKeptForCutChange(int folder);

// A change cut and left in the folder, as a process that does not settle
// it reads it.
struct CutChangeLeft {
    // The change its journal tells; of a damaged journal, the entries still
    // read before the damage (see damaged).
    ChangeJournal journal;
    // The journal no longer checks (a byte changed, its end lost since it
    // was written): its entries may name other files than the change's, or
    // miss some, so only a file that holds an entry's digest is taken for
    // one the change placed, and text keeps the journal's bytes as found
    // for whoever must tell every name it may have held.
    bool damaged = false;
    std::string text;
};

// The journal of a change cut and left in the folder that no live process
// holds, read as it is for a process that cannot settle it (one that may
// read the folder but not write it, or whose settling was refused): the
// files as they were before the change are under nameKeepingOldFile for
// those holding their new content. A damaged journal of the program is
// read for what can still be read of it (as one that checks when every
// entry is still proven); an empty one is damaged. Nothing when there is
// none, when a live change holds it, or when what is under its name is no
// journal of the program. Throws StorageError naming it when it cannot be
// read.
std::optional<CutChangeLeft> cutChangeLeftAsItIs(int folder, const std::string& folderPath);
