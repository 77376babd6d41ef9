#include "platform/ChangeJournal.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/AtomicFile.h"
#include "platform/BoundedRead.h"
#include "platform/Descriptor.h"
#include "platform/FileDigest.h"
#include "platform/FilledIn.h"
#include "platform/FolderFile.h"
#include "platform/MessageCatalogue.h"
#include "platform/ReadAt.h"
#include "platform/Sha256.h"
#include "platform/StorageError.h"
#include "platform/WriteSteps.h"

namespace {

// The form written now: every entry carries its place, the number of
// entries and its own digest, and all of them are written twice, the second
// time from a block boundary on: a damage that a journal's whole digest
// finds (a byte changed, its end lost, a sector lost) still leaves each
// entry readable and proven in one place or the other.
constexpr std::string_view firstLine = "change journal 3\n";
// The form of the build before, still read: the same, but a patch does not
// name where the file's first bytes are kept.
constexpr std::string_view firstLineOfForm2 = "change journal 2\n";
// The form of the build before that, still read: its entries have no
// digest of their own.
constexpr std::string_view firstLineOfForm1 = "change journal 1\n";
// The most bytes an entry's field holds: a name of the folder, or a
// signal header's bytes. Nothing longer is read as one, so a damaged or
// planted text is read in time linear in its size.
constexpr std::uint64_t largestField = ChangeJournal::largestPatch;
// Where the entries' second writing may start: a multiple of this offset,
// so that no sector holds both writings of an entry.
constexpr std::size_t secondCopyAlignment = 4096;
// Far more than any journal holds (names, digests and a signal header).
constexpr std::uint64_t largestJournal = 16u << 20;

void putBytes(std::string& out, std::string_view bytes)
{
    out += std::to_string(bytes.size());
    out += ':';
    out += bytes;
    out += ' ';
}

void putNumber(std::string& out, std::uint64_t n)
{
    out += std::to_string(n);
    out += ' ';
}

// Reads back what putBytes and putNumber wrote.
struct Reader {
    std::string_view rest;

    bool literal(std::string_view word)
    {
        if (!rest.starts_with(word))
            return false;
        rest.remove_prefix(word.size());
        return true;
    }
    bool number(std::uint64_t& n)
    {
        std::size_t digits = 0;
        n = 0;
        while (digits < rest.size() && digits < 19 && rest[digits] >= '0' && rest[digits] <= '9')
            n = n * 10 + static_cast<std::uint64_t>(rest[digits++] - '0');
        if (digits == 0 || digits == rest.size() || rest[digits] != ' ')
            return false;
        rest.remove_prefix(digits + 1);
        return true;
    }
    bool bytes(std::string& out)
    {
        std::size_t digits = 0;
        std::uint64_t n = 0;
        while (digits < rest.size() && digits < 19 && rest[digits] >= '0' && rest[digits] <= '9')
            n = n * 10 + static_cast<std::uint64_t>(rest[digits++] - '0');
        if (digits == 0 || digits == rest.size() || rest[digits] != ':' || n > largestField ||
            n + 1 > rest.size() - digits - 1 ||
            rest[digits + 1 + n] != ' ')
            return false;
        out.assign(rest.substr(digits + 1, n));
        rest.remove_prefix(digits + 2 + n);
        return true;
    }
};

bool exists(int dir, const std::string& name)
{
    struct stat st;
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}


// The size bytes at offset of the open file, or nothing when it holds
// fewer.
std::optional<std::string> bytesAt(int fd, std::uint64_t offset, std::uint64_t size)
{
    std::optional<std::string> held = readAt(fd, offset, static_cast<std::size_t>(size));
    if (held && held->size() != size)
        return std::nullopt;
    return held;
}

bool writeAllAt(int fd, std::string_view bytes, std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w =
            writeSteps::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0)
            return false;
        if (w == 0) {
            errno = ENOSPC;
            return false;
        }
        done += static_cast<std::size_t>(w);
    }
    return true;
}

// Puts back the bytes a patch replaced; true when nothing was to be done.
// Bytes written, or maybe written (a write cut inside, torn), are written
// back whole: doing it again does nothing more.
bool putBackPatch(int dir, const ChangeJournal::Patch& patch, bool written)
{
    const Descriptor fd(::openat(dir, patch.name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.fd < 0)
        return errno == ENOENT;
    struct stat st;
    if (::fstat(fd.fd, &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode)) {
        errno = StorageError::notRegularFile;
        return false;
    }
    if (!written) {
        const std::optional<std::string> now = bytesAt(fd.fd, patch.offset, patch.size);
        if (!now || sha256Hex(*now) != patch.digest)
            return true;
    }
    if (!writeAllAt(fd.fd, patch.before, patch.offset))
        return false;
    // A file that ended before the patch's end ends there again.
    if (patch.before.size() < patch.size &&
        ::ftruncate(fd.fd, static_cast<off_t>(patch.offset + patch.before.size())) != 0)
        return false;
    return writeSteps::fsync(fd.fd) == 0;
}

} // namespace

namespace {

// The fields of an entry, as putBytes and putNumber write them.
void putFields(std::string& out, const ChangeJournal::File& file)
{
    putBytes(out, file.name);
    putBytes(out, file.temporary);
    putBytes(out, file.backup);
    putNumber(out, file.existed ? 1 : 0);
    putNumber(out, file.size);
    putBytes(out, file.digest);
}

void putFields(std::string& out, const ChangeJournal::Patch& patch)
{
    putBytes(out, patch.name);
    putNumber(out, patch.offset);
    putBytes(out, patch.before);
    putNumber(out, patch.size);
    putBytes(out, patch.digest);
    putBytes(out, patch.kept);
}

// An entry: its kind, its place among count entries, its fields, and the
// digest of all of it before that digest.
template <typename Entry>
void putEntry(std::string& out, char kind, std::size_t place, std::size_t count, const Entry& entry)
{
    const std::size_t start = out.size();
    out += kind;
    out += ' ';
    putNumber(out, place);
    putNumber(out, count);
    putFields(out, entry);
    out += sha256Hex(std::string_view(out).substr(start));
    out += '\n';
}

} // namespace

std::string ChangeJournal::text() const
{
    const std::size_t count = files.size() + patches.size();
    std::string entries;
    std::size_t place = 0;
    for (const File& file : files)
        putEntry(entries, 'F', place++, count, file);
    for (const Patch& patch : patches)
        putEntry(entries, 'P', place++, count, patch);
    std::string body(firstLine);
    body += entries;
    body.append((secondCopyAlignment - body.size() % secondCopyAlignment) % secondCopyAlignment, '\n');
    body += entries;
    return body + "E " + sha256Hex(body) + "\n";
}

namespace {

// The end mark: "E " and the digest of all before it.
constexpr std::size_t endLength = 2 + 64 + 1;

bool isDigest(const std::string& text)
{
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// A name of the folder itself, never one that leads out of it.
bool isPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos && name != ChangeJournal::fileName;
}

bool isNumber(std::string_view digits)
{
    return !digits.empty() && digits.size() <= 10 && digits.find_first_not_of("0123456789") == std::string::npos;
}

// Whether the name ends as temporaryName ends a name: ".tmp-<pid>-<n>".
bool looksTemporary(std::string_view name)
{
    const std::size_t mark = name.rfind(".tmp-");
    if (mark == std::string_view::npos || mark == 0)
        return false;
    const std::string_view numbers = name.substr(mark + 5);
    const std::size_t dash = numbers.find('-');
    return dash != std::string_view::npos && isNumber(numbers.substr(0, dash)) && isNumber(numbers.substr(dash + 1));
}

// Whether the name is "<of><mark><pid>-<n>", a name keeping a content of
// that file for a change.
bool isMarkedOf(const std::string& name, const std::string& of, std::string_view mark)
{
    if (!isPlainName(name) || name.size() <= of.size() + mark.size() || !name.starts_with(of) ||
        std::string_view(name).substr(of.size(), mark.size()) != mark)
        return false;
    const std::string_view numbers = std::string_view(name).substr(of.size() + mark.size());
    const std::size_t dash = numbers.find('-');
    return dash != std::string_view::npos && isNumber(numbers.substr(0, dash)) && isNumber(numbers.substr(dash + 1));
}

// Whether the name is "<of>.tmp-<pid>-<n>", a temporary of that file.
bool isTemporaryOf(const std::string& name, const std::string& of)
{
    return isMarkedOf(name, of, ChangeJournal::temporaryMark);
}

// Whether the name is one a change keeps a content under: no file a change
// replaces is named so.
bool looksKept(std::string_view name)
{
    return looksTemporary(name) || name.find(ChangeJournal::oldFileMark) != std::string_view::npos ||
           name.find(ChangeJournal::oldBytesMark) != std::string_view::npos;
}

// Whether the entries are each of the program's form: files of the folder
// that are no temporaries, each named once, their temporaries their own.
bool ofTheProgramsForm(const ChangeJournal& journal)
{
    std::set<std::string> names;
    const auto once = [&](const std::string& name) { return names.insert(name).second; };
    for (const ChangeJournal::File& file : journal.files)
        if (!isPlainName(file.name) || looksKept(file.name) || !isDigest(file.digest) ||
            !isTemporaryOf(file.temporary, file.name) || file.existed == file.backup.empty() ||
            (file.existed && !isTemporaryOf(file.backup, file.name) &&
             !isMarkedOf(file.backup, file.name, ChangeJournal::oldFileMark)) ||
            !once(file.name) || !once(file.temporary) || (file.existed && !once(file.backup)))
            return false;
    for (const ChangeJournal::Patch& patch : journal.patches)
        if (!isPlainName(patch.name) || looksKept(patch.name) || !isDigest(patch.digest) || patch.size == 0 ||
            patch.size > ChangeJournal::largestPatch || patch.offset > ChangeJournal::largestPatch - patch.size ||
            patch.before.size() > patch.size || names.count(patch.name) ||
            (!patch.kept.empty() &&
             (!isMarkedOf(patch.kept, patch.name, ChangeJournal::oldBytesMark) || !once(patch.kept))))
            return false;
    return true;
}

// Whether each patch that keeps fewer bytes than it writes fits its file as
// the change left it: the file ended where those bytes end, and the write
// made it end no later than the patch's end. A file longer than that was
// never so patched by the program (a journal planted to cut it short): the
// journal is not acted on.
bool patchesFitTheirFiles(int dir, const ChangeJournal& journal)
{
    for (const ChangeJournal::Patch& patch : journal.patches) {
        if (patch.before.size() == patch.size)
            continue;
        struct stat st;
        if (::fstatat(dir, patch.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            static_cast<std::uint64_t>(st.st_size) > patch.offset + patch.size)
            return false;
    }
    return true;
}

// The folder's journal as read from its text: of the program's form, and
// fitting the files it patches.
std::optional<ChangeJournal> journalOfFolder(int dir, std::string_view text)
{
    std::optional<ChangeJournal> journal = ChangeJournal::parse(text);
    if (journal && !patchesFitTheirFiles(dir, *journal))
        return std::nullopt;
    return journal;
}

// Reads the fields of an entry of that kind ('F' or 'P') into the journal,
// a patch's kept bytes' name where the form has it; false when what follows
// is not all of them.
bool readFields(Reader& in, char kind, ChangeJournal& journal, bool patchesKeep = false)
{
    if (kind == 'F') {
        ChangeJournal::File file;
        std::uint64_t existed = 0;
        if (!in.bytes(file.name) || !in.bytes(file.temporary) || !in.bytes(file.backup) || !in.number(existed) ||
            existed > 1 || !in.number(file.size) || !in.bytes(file.digest))
            return false;
        file.existed = existed != 0;
        journal.files.push_back(std::move(file));
        return true;
    }
    ChangeJournal::Patch patch;
    if (!in.bytes(patch.name) || !in.number(patch.offset) || !in.bytes(patch.before) || !in.number(patch.size) ||
        !in.bytes(patch.digest) || (patchesKeep && !in.bytes(patch.kept)))
        return false;
    journal.patches.push_back(std::move(patch));
    return true;
}

// The kind of the entry that follows, consumed; 0 for none.
char readKind(Reader& in)
{
    if (in.literal("F "))
        return 'F';
    if (in.literal("P "))
        return 'P';
    return 0;
}

// Reads an entry of the landed build's form that follows into the journal;
// false when what follows is no whole entry.
bool readEntryOfForm1(Reader& in, ChangeJournal& journal)
{
    const char kind = readKind(in);
    return kind && readFields(in, kind, journal) && in.literal("\n");
}

// An entry of the forms with digests of their own, read and proven.
struct ProvenEntry {
    std::uint64_t place = 0, count = 0;
    // Its bytes as written.
    std::string_view bytes;
};

// Reads an entry of a form with digests of their own that follows into the
// journal, when it is of the program's form on its own and its digest
// proves it; false, the journal as it was, otherwise. Adds to spent the
// bytes looked at.
bool readEntry(Reader& in, ChangeJournal& journal, ProvenEntry& entry, bool patchesKeep, std::uint64_t& spent)
{
    const std::string_view start = in.rest;
    ChangeJournal one;
    const char kind = readKind(in);
    bool read = kind && in.number(entry.place) && in.number(entry.count) && readFields(in, kind, one, patchesKeep) &&
                ofTheProgramsForm(one);
    const std::size_t length = start.size() - in.rest.size();
    spent += length;
    if (read) {
        read = in.rest.size() > 64 && in.rest[64] == '\n' && isDigest(std::string(in.rest.substr(0, 64)));
        spent += read ? length : 0;
        read = read && in.rest.substr(0, 64) == sha256Hex(start.substr(0, length));
    }
    if (!read)
        return false;
    in.rest.remove_prefix(65);
    entry.bytes = start.substr(0, length + 65);
    journal.files.insert(journal.files.end(), one.files.begin(), one.files.end());
    journal.patches.insert(journal.patches.end(), one.patches.begin(), one.patches.end());
    return true;
}

// Whether the text begins as a journal of either form, or is cut inside
// that beginning.
bool beginsAsAJournal(std::string_view text)
{
    for (const std::string_view line : {firstLine, firstLineOfForm2, firstLineOfForm1})
        if (text.starts_with(line) || (!text.empty() && line.starts_with(text)))
            return true;
    return false;
}

// Whether a text that does not check is a journal of the program damaged
// since it was written: it begins as the program writes one (or is cut
// inside that beginning), or ends with an end mark of its form. Anything
// else under the journal's name was put there by someone else.
bool looksDamaged(std::string_view text)
{
    if (beginsAsAJournal(text))
        return true;
    if (text.size() <= endLength)
        return false;
    const std::string_view end = text.substr(text.size() - endLength);
    return text[text.size() - endLength - 1] == '\n' && end.starts_with("E ") && end.back() == '\n' &&
           isDigest(std::string(end.substr(2, 64)));
}

// What can still be read of a damaged journal of the landed build's form:
// the entries before its damage (after its first line, whatever that holds
// now), each kept only when it is of the program's form on its own, so that
// no name read there leads out of the folder. A name may still be one the
// damage changed: whoever uses an entry checks the file against its digest
// first.
ChangeJournal readableEntriesOfForm1(std::string_view text)
{
    ChangeJournal readable;
    const std::size_t lineEnd = text.find('\n');
    if (lineEnd == std::string_view::npos)
        return readable;
    Reader in{text.substr(lineEnd + 1)};
    for (ChangeJournal entry; readEntryOfForm1(in, entry); entry = {}) {
        if (!ofTheProgramsForm(entry))
            continue;
        readable.files.insert(readable.files.end(), entry.files.begin(), entry.files.end());
        readable.patches.insert(readable.patches.end(), entry.patches.begin(), entry.patches.end());
    }
    return readable;
}

// The entries of a form with digests of their own that a damaged text
// still holds, wherever they are (either writing, after a lost sector or a
// changed byte), each proven by its own digest and of the program's form on
// its own; by place. whole when every place of their count is held, once
// or in both writings alike, and no two proven entries disagree. The bytes
// looked at are bounded by a few times the text's size, whatever entry
// starts it holds one inside another: past that, what was read is all.
ReadableJournal provenEntries(std::string_view text, bool patchesKeep)
{
    std::map<std::uint64_t, std::pair<std::string_view, ChangeJournal>> found;
    std::uint64_t count = 0;
    bool agree = true;
    const std::uint64_t budget = 8 * static_cast<std::uint64_t>(text.size()) + 65536;
    std::uint64_t spent = 0;
    for (std::size_t at = 0; at + 2 < text.size() && spent <= budget; ++at) {
        if ((text[at] != 'F' && text[at] != 'P') || text[at + 1] != ' ' || text[at + 2] < '0' || text[at + 2] > '9')
            continue;
        Reader in{text.substr(at)};
        ChangeJournal one;
        ProvenEntry entry;
        if (!readEntry(in, one, entry, patchesKeep, spent) || entry.count == 0 || entry.place >= entry.count)
            continue;
        agree = agree && (count == 0 || count == entry.count);
        count = entry.count;
        const auto [held, added] = found.try_emplace(entry.place, entry.bytes, std::move(one));
        agree = agree && (added || held->second.first == entry.bytes);
        // Nothing of an entry's own bytes is read as another.
        at += entry.bytes.size() - 1;
    }
    ReadableJournal readable;
    for (const auto& [place, entry] : found) {
        const ChangeJournal& one = entry.second;
        // Files come before patches in every journal the program writes.
        agree = agree && (one.files.empty() || readable.journal.patches.empty());
        readable.journal.files.insert(readable.journal.files.end(), one.files.begin(), one.files.end());
        readable.journal.patches.insert(readable.journal.patches.end(), one.patches.begin(), one.patches.end());
    }
    readable.whole = agree && spent <= budget && count > 0 && found.size() == count &&
                     ofTheProgramsForm(readable.journal);
    return readable;
}

// The entries of a form with digests of their own as the journal's digest
// proves them (body: all before its end mark, after its first line of
// lineLength): every place in order, then, from the next block boundary on,
// the same bytes again, and nothing more.
std::optional<ChangeJournal> entriesOf(std::string_view body, std::size_t lineLength, bool patchesKeep)
{
    Reader in{body.substr(lineLength)};
    ChangeJournal journal;
    ProvenEntry entry;
    std::uint64_t count = 1, spent = 0;
    for (std::uint64_t place = 0; place < count; ++place) {
        if (!readEntry(in, journal, entry, patchesKeep, spent) || entry.place != place ||
            (place > 0 && entry.count != count) || entry.count == 0)
            return std::nullopt;
        count = entry.count;
    }
    const std::size_t entriesEnd = body.size() - in.rest.size();
    const std::string_view entries = body.substr(lineLength, entriesEnd - lineLength);
    const std::size_t padding = (secondCopyAlignment - entriesEnd % secondCopyAlignment) % secondCopyAlignment;
    if (in.rest.size() != padding + entries.size() ||
        in.rest.substr(0, padding).find_first_not_of('\n') != std::string_view::npos ||
        in.rest.substr(padding) != entries)
        return std::nullopt;
    return journal;
}

} // namespace

bool ChangeJournal::checks(std::string_view text)
{
    if (text.size() < firstLine.size() + endLength)
        return false;
    const std::string_view body = text.substr(0, text.size() - endLength);
    return text.substr(body.size()) == "E " + sha256Hex(body) + "\n";
}

std::optional<ChangeJournal> ChangeJournal::parse(std::string_view text)
{
    if (!checks(text))
        return std::nullopt;
    const std::string_view body = text.substr(0, text.size() - endLength);
    std::optional<ChangeJournal> journal;
    if (body.starts_with(firstLine)) {
        journal = entriesOf(body, firstLine.size(), true);
    } else if (body.starts_with(firstLineOfForm2)) {
        journal = entriesOf(body, firstLineOfForm2.size(), false);
    } else if (body.starts_with(firstLineOfForm1)) {
        Reader in{body.substr(firstLineOfForm1.size())};
        journal.emplace();
        while (journal && !in.rest.empty())
            if (!readEntryOfForm1(in, *journal))
                journal.reset();
    }
    if (!journal || !ofTheProgramsForm(*journal))
        return std::nullopt;
    return journal;
}

ReadableJournal readDamagedJournal(std::string_view text)
{
    if (text.starts_with(firstLineOfForm1))
        return {readableEntriesOfForm1(text), false};
    if (text.starts_with(firstLineOfForm2))
        return provenEntries(text, false);
    ReadableJournal readable = provenEntries(text, true);
    // A first line lost with the damage: the entries may be of any form.
    const auto none = [](const ReadableJournal& r) { return r.journal.files.empty() && r.journal.patches.empty(); };
    if (!text.starts_with(firstLine) && none(readable))
        readable = provenEntries(text, false);
    if (!text.starts_with(firstLine) && none(readable))
        return {readableEntriesOfForm1(text), false};
    return readable;
}

std::set<std::string> ChangeJournal::keptNames() const
{
    std::set<std::string> names;
    for (const Patch& patch : patches)
        if (!patch.kept.empty())
            names.insert(patch.kept);
    for (const File& file : files) {
        names.insert(file.temporary);
        if (!file.backup.empty())
            names.insert(file.backup);
    }
    return names;
}

namespace {

std::function<void(const std::string&)>& journalWatcher()
{
    static std::function<void(const std::string&)> watcher;
    return watcher;
}

} // namespace

void watchJournals(std::function<void(const std::string& text)> seen)
{
    journalWatcher() = std::move(seen);
}

int writeChangeJournal(int dir, const ChangeJournal& journal)
{
    // Written, flushed and locked under a name of its own first: whoever
    // finds the folder's journal finds it whole and held, never a journal
    // being written that a settling would take for one cut short.
    std::string tempName;
    const int fd = createTemporary(dir, ChangeJournal::fileName, tempName);
    if (fd < 0)
        return -1;
    bool placed = false;
    const auto abandon = [&] {
        const int err = errno;
        if (!placed)
            ::unlinkat(dir, tempName.c_str(), 0);
        else if (namesOpenFile(dir, ChangeJournal::fileName, fd))
            ::unlinkat(dir, ChangeJournal::fileName, 0);
        ::close(fd);
        errno = err;
        return -1;
    };
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return abandon();
    const std::string text = journal.text();
    if (journalWatcher())
        journalWatcher()(text);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t w = writeSteps::write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            if (w == 0)
                errno = ENOSPC;
            return abandon();
        }
        done += static_cast<std::size_t>(w);
    }
    if (writeSteps::fsync(fd) != 0)
        return abandon();
    // Only where no journal is: another change's is never replaced.
    if (!moveWithoutReplacing(dir, tempName, dir, ChangeJournal::fileName))
        return abandon();
    placed = true;
    if (writeSteps::fsync(dir) != 0 && errno != EINVAL)
        return abandon();
    return fd;
}

std::string joinedNames(const std::vector<std::string>& names, const std::string& folder)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + (name.empty() ? folder : name);
    return text;
}

bool holdsNewContent(int dir, const ChangeJournal::File& file)
{
    return holdsDigest(dir, file.name, file.size, file.digest);
}

const std::string& nameKeepingOldFile(int dir, const ChangeJournal::File& file)
{
    // Renamed over, the old file is under the backup's name; swapped (by the
    // build before), under the temporary's.
    return !file.backup.empty() && exists(dir, file.backup) ? file.backup : file.temporary;
}

namespace {

// Puts back what the change placed; a patch is written back when written
// says so.
std::vector<std::string> putBack(int dir, const ChangeJournal& journal,
                                 const std::function<bool(std::size_t)>& written, int& error)
{
    std::vector<std::string> stayed;
    const auto failed = [&](const std::string& name) {
        if (stayed.empty())
            error = errno;
        stayed.push_back(name);
    };
    for (auto file = journal.files.rbegin(); file != journal.files.rend(); ++file) {
        if (!holdsNewContent(dir, *file))
            continue;
        if (!file->existed) {
            if (writeSteps::unlinkat(dir, file->name.c_str()) != 0)
                failed(file->name);
            continue;
        }
        const std::string& keeper = nameKeepingOldFile(dir, *file);
        if (writeSteps::renameat2(dir, keeper.c_str(), dir, file->name.c_str(), 0) != 0)
            failed(file->name);
    }
    for (std::size_t i = journal.patches.size(); i-- > 0;)
        if (!putBackPatch(dir, journal.patches[i], written(i)))
            failed(journal.patches[i].name);
    if (writeSteps::fsync(dir) != 0 && errno != EINVAL)
        failed({});
    return stayed;
}

} // namespace

std::vector<std::string> putBackChange(int dir, const ChangeJournal& journal, std::size_t patchesWritten,
                                       int& error)
{
    return putBack(dir, journal, [&](std::size_t i) { return i < patchesWritten; }, error);
}

bool endChange(int dir, const ChangeJournal& journal, int journalFd)
{
    // The names that kept contents for the change go first, while its
    // journal still tells it: a kill among them leaves a change that had
    // landed known as landed (a file it replaced holds its new content and
    // no name keeps the old one: landedAlready), and one put back known as
    // put back (no file holds its new content). The journal goes last, once
    // their removal is flushed, so that no name keeping an old content ever
    // outlives the journal of its change: such names found without a
    // journal were left by a change whose journal was lost (see
    // cutChangeTemporaries), never by one that ended.
    bool removedOne = false;
    // The files' names first: a change whose first kept name has gone is
    // known as landed by a file that holds its new content with no name
    // keeping its old one (landedAlready).
    std::vector<std::string> kept;
    for (const ChangeJournal::File& file : journal.files) {
        kept.push_back(file.temporary);
        if (!file.backup.empty())
            kept.push_back(file.backup);
    }
    for (const ChangeJournal::Patch& patch : journal.patches)
        if (!patch.kept.empty())
            kept.push_back(patch.kept);
    for (const std::string& name : kept) {
        if (!exists(dir, name))
            continue;
        if (writeSteps::unlinkat(dir, name.c_str()) == 0 || errno == ENOENT) {
            removedOne = true;
            continue;
        }
        // Nothing tells yet that the change ended: whoever asked puts it
        // back, or tries again. Once a name has gone, the journal stays for
        // the next settling, which finds the change ended.
        return removedOne;
    }
    if (writeSteps::fsync(dir) != 0 && errno != EINVAL)
        return removedOne;
    // The removal is the change's last step; the flush after it makes it
    // durable. Only the journal held goes: a name that no longer holds it
    // holds another change's.
    if (namesOpenFile(dir, ChangeJournal::fileName, journalFd) &&
        writeSteps::unlinkat(dir, ChangeJournal::fileName) != 0 && errno != ENOENT)
        return removedOne;
    writeSteps::fsync(dir);
    return true;
}

namespace {

// Whether the change had landed before its journal came back (a power cut
// undid the journal's removal but not all that followed it): a file the
// change replaced holds its new content while no name keeps its old one.
// While a change is at work or put back, its old files are never removed.
bool landedAlready(int dir, const ChangeJournal& journal)
{
    for (const ChangeJournal::File& file : journal.files)
        if (file.existed && !exists(dir, file.temporary) && (file.backup.empty() || !exists(dir, file.backup)) &&
            holdsNewContent(dir, file))
            return true;
    // Bytes written in place whose kept first bytes have gone.
    for (const ChangeJournal::Patch& patch : journal.patches) {
        if (patch.kept.empty() || exists(dir, patch.kept))
            continue;
        const Descriptor fd(::openat(dir, patch.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        const std::optional<std::string> now = fd.fd < 0 ? std::nullopt : bytesAt(fd.fd, patch.offset, patch.size);
        if (now && sha256Hex(*now) == patch.digest)
            return true;
    }
    return false;
}

// The folder's journal opened for reading, or -1 (errno ENOENT when there
// is none, ELOOP when it is a link).
int openJournal(int dir)
{
    return ::openat(dir, ChangeJournal::fileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

std::string translated(const char* text)
{
    return MessageCatalogue::instance().translate("default", text);
}

// The journal at path could not be used as it is: every change of the
// folder waits for it.
JournalRefusal unusable(const std::string& path, int number, const std::string& detail)
{
    return JournalRefusal(path, number, detail,
                          "No se pudo usar el diario de cambios '%s' (%s). No se puede guardar ningún cambio en la "
                          "carpeta hasta que se pueda: verifique que la carpeta se pueda leer y escribir, y vuelva a "
                          "abrir el programa.",
                          {path});
}

// What the journal's damage leaves: the journal and every name of the
// folder, until someone deals with them. The text names the files that keep
// the old contents, and apart those that hold the new contents never put in
// place, where what can still be read of it, or the names the change kept
// old contents under, tell them.
JournalRefusal damaged(int dir, const std::string& path, const ChangeJournal& readable)
{
    const KeptContents kept = keptContents(dir, readable, cutChangeTemporaries(dir, true));
    return JournalRefusal(
        path, 0, "damaged: it does not check; it and the folder's temporaries are kept",
        "El diario de cambios '%s' está dañado: describe un cambio de la carpeta de estudios que quedó "
        "interrumpido, pero no se puede leer entero, y no se lo puede deshacer. %s No se borra ningún archivo "
        "temporal de la carpeta, y no se puede guardar ningún cambio en ella mientras el diario esté allí. Pida al "
        "servicio técnico que revise los estudios que cambiaba. Para volver a guardar cambios en los demás "
        "estudios, el servicio técnico puede sacar el diario de la carpeta: los estudios que el cambio dejó a "
        "medias seguirán sin abrirse, y se conservarán los archivos que guardan lo que tenían antes.",
        [path, kept] { return std::vector<std::string>{path, keptContentsText(kept)}; });
}

} // namespace

KeptContents keptContents(int dir, const ChangeJournal& readable, const std::vector<LeftTemporary>& left)
{
    KeptContents kept;
    std::set<std::string> told;
    const auto isRegular = [&](const std::string& name) {
        struct stat st;
        return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    };
    for (const ChangeJournal::File& file : readable.files) {
        told.insert(file.temporary);
        if (!file.backup.empty())
            told.insert(file.backup);
        if (holdsNewContent(dir, file)) {
            if (const std::string& keeper = nameKeepingOldFile(dir, file); file.existed && isRegular(keeper))
                kept.old.push_back(keeper);
            continue;
        }
        // Not placed: a backup made of its own name keeps what the file
        // still holds; the temporary, the content never put in place.
        if (isMarkedOf(file.backup, file.name, ChangeJournal::oldFileMark) && isRegular(file.backup))
            kept.old.push_back(file.backup);
        if (holdsDigest(dir, file.temporary, file.size, file.digest))
            kept.neverSaved.push_back(file.temporary);
    }
    for (const ChangeJournal::Patch& patch : readable.patches) {
        told.insert(patch.kept);
        if (!patch.kept.empty() && isRegular(patch.kept))
            kept.old.push_back(patch.kept);
    }
    // The names that a change cut without its journal left keep old
    // contents by their names alone.
    for (const LeftTemporary& name : left)
        if (!told.count(name.name))
            kept.old.push_back(name.name);
    // Told in one order, whatever the folder's listing gave.
    std::sort(kept.old.begin(), kept.old.end());
    kept.old.erase(std::unique(kept.old.begin(), kept.old.end()), kept.old.end());
    std::sort(kept.neverSaved.begin(), kept.neverSaved.end());
    return kept;
}

std::string keptContentsText(const KeptContents& kept)
{
    std::string text =
        kept.old.empty()
            ? translated("No se puede saber qué archivos guardan lo que había antes del cambio.")
            : filledIn(translated("Lo que había antes del cambio lo guardan estos archivos, que se dejan como "
                                  "están: %s."),
                       {joinedNames(kept.old)});
    if (!kept.neverSaved.empty())
        text += " " + filledIn(translated("Estos otros guardan lo nuevo del cambio, que nunca llegó a guardarse: %s."),
                               {joinedNames(kept.neverSaved)});
    return text;
}

namespace {

} // namespace

JournalRefusal::JournalRefusal(const std::string& path, int number, const std::string& detail, const char* message,
                               std::vector<std::string> values)
    : JournalRefusal(path, number, detail, message, [values = std::move(values)] { return values; })
{
}

JournalRefusal::JournalRefusal(const std::string& path, int number, const std::string& detail, const char* message,
                               std::function<std::vector<std::string>()> values)
    : StorageError(Kind::writing, path, number, detail), message_(message), values_(std::move(values))
{
}

std::string JournalRefusal::userText() const
{
    std::vector<std::string> values = values_();
    if (number() != 0)
        values.push_back(describeSystemError(number()));
    return filledIn(translated(message_), values);
}

std::string journalSetAsideText(const std::string& path, const std::string& asidePath)
{
    return filledIn(translated("El archivo '%s' tenía el nombre del diario de cambios de la carpeta de estudios, pero "
                               "no es un diario de este programa: se lo apartó como '%s' sin tocar ningún archivo que "
                               "nombra. Averigüe qué programa o persona lo puso allí; si no lo necesita, puede "
                               "borrarlo."),
                    {path, asidePath});
}

bool cutChangeLeft(int dir)
{
    const Descriptor fd(openJournal(dir));
    return fd.fd >= 0 && ::flock(fd.fd, LOCK_EX | LOCK_NB) == 0;
}

CutChange settleCutChange(int dir, const std::string& folderPath, std::string* setAsideAs)
{
    const std::string path = folderPath + "/" + ChangeJournal::fileName;
    // Not the program's: nothing it names is touched.
    const auto foreign = [&] {
        if (!setAsideAs)
            return CutChange::foreign;
        try {
            *setAsideAs = moveDamagedAside(FolderFile(dir, folderPath, ChangeJournal::fileName));
        } catch (const StorageError& e) {
            throw unusable(path, e.number(), "cannot move it aside");
        }
        return CutChange::setAside;
    };
    const Descriptor fd(openJournal(dir));
    if (fd.fd < 0) {
        if (errno == ENOENT)
            return CutChange::none;
        if (errno == ELOOP)
            return foreign();
        throw unusable(path, errno, "cannot open it");
    }
    struct stat st;
    if (::fstat(fd.fd, &st) != 0)
        throw unusable(path, errno, "cannot look at it");
    if (!S_ISREG(st.st_mode))
        return foreign();
    if (::flock(fd.fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return CutChange::atWork;
        throw unusable(path, errno, "cannot lock it");
    }
    // Ended by its writer between the open and the lock.
    if (!namesOpenFile(dir, ChangeJournal::fileName, fd.fd))
        return CutChange::none;
    if (::fstat(fd.fd, &st) != 0)
        throw unusable(path, errno, "cannot look at it");
    if (static_cast<std::uint64_t>(st.st_size) > largestJournal)
        return foreign();
    std::string text;
    try {
        text = readBounded(fd.fd, path, largestJournal);
    } catch (const FileTooLarge&) {
        return foreign();
    } catch (const StorageError& e) {
        throw unusable(path, e.number(), "cannot read it");
    }
    std::optional<ChangeJournal> journal;
    if (ChangeJournal::checks(text)) {
        journal = journalOfFolder(dir, text);
        if (!journal)
            return foreign();
    } else {
        // The program never leaves an empty journal under its name (one is
        // written whole under another name first): an empty one lost its
        // content since.
        if (!text.empty() && !looksDamaged(text))
            return foreign();
        // A damage that left every entry proven tells the change whole, as
        // a journal that checks does.
        ReadableJournal readable = readDamagedJournal(text);
        if (!readable.whole || !patchesFitTheirFiles(dir, readable.journal))
            throw damaged(dir, path, readable.journal);
        journal = std::move(readable.journal);
    }
    if (landedAlready(dir, *journal)) {
        if (!endChange(dir, *journal, fd.fd))
            throw unusable(path, errno, "cannot remove it");
        return CutChange::settled;
    }
    int error = 0;
    const std::vector<std::string> stayed = putBack(dir, *journal, [](std::size_t) { return true; }, error);
    if (!stayed.empty())
        throw JournalRefusal(path, error, "cannot put back the change it names (" + joinedNames(stayed) + ")",
                             "No se pudo deshacer el cambio interrumpido que describe el diario de cambios '%s': no "
                             "se pudo devolver %s (%s: %s). No se puede guardar ningún cambio en la carpeta hasta "
                             "que se pueda: verifique que la carpeta se pueda escribir y que esos nombres sean "
                             "archivos comunes, y vuelva a abrir el programa.",
                             [path, stayed] {
                                 const std::string folder = translated("la carpeta");
                                 return std::vector<std::string>{path, joinedNames(stayed, folder),
                                                                 joinedNames({stayed.front()}, folder)};
                             });
    if (!endChange(dir, *journal, fd.fd))
        throw unusable(path, errno, "cannot remove it");
    return CutChange::settled;
}

std::optional<std::set<std::string>> namesKeptForCutChange(int dir)
{
    const Descriptor fd(openJournal(dir));
    if (fd.fd < 0)
        return errno == ENOENT ? std::optional<std::set<std::string>>(std::set<std::string>()) : std::nullopt;
    struct stat st;
    if (::fstat(fd.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    try {
        const std::optional<ChangeJournal> journal =
            journalOfFolder(dir, readBounded(fd.fd, ChangeJournal::fileName, largestJournal));
        if (journal)
            return journal->keptNames();
    } catch (const TextError&) {
    }
    return std::nullopt;
}

std::optional<CutChangeLeft> cutChangeLeftAsItIs(int dir, const std::string& folderPath)
{
    const std::string path = folderPath + "/" + ChangeJournal::fileName;
    const Descriptor fd(openJournal(dir));
    if (fd.fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw StorageError(StorageError::Kind::opening, path, errno);
    }
    // Held only while it is read: a settling that comes meanwhile finds it
    // at work and leaves it for the next.
    if (::flock(fd.fd, LOCK_SH | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return std::nullopt;
        throw StorageError(StorageError::Kind::locking, path, errno);
    }
    if (!namesOpenFile(dir, ChangeJournal::fileName, fd.fd))
        return std::nullopt;
    std::string text = readBounded(fd.fd, path, largestJournal);
    if (std::optional<ChangeJournal> journal = journalOfFolder(dir, text))
        return CutChangeLeft{std::move(*journal), false, {}};
    if (ChangeJournal::checks(text) || (!text.empty() && !looksDamaged(text)))
        return std::nullopt;
    ReadableJournal readable = readDamagedJournal(text);
    if (readable.whole && patchesFitTheirFiles(dir, readable.journal))
        return CutChangeLeft{std::move(readable.journal), false, {}};
    return CutChangeLeft{std::move(readable.journal), true, std::move(text)};
}
