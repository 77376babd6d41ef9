#include "study/StudyFileCopies.h"

#include <cerrno>
#include <cstring>
#include <set>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Descriptor.h"
#include "platform/FolderFile.h"
#include "study/StudyArchive.h"
#include "study/StudyHandle.h"

namespace {

constexpr std::string_view keptMark = ".kept";
constexpr std::string_view damagedMark = ".damaged";

bool allDigits(std::string_view text)
{
    // Needs at least one and at most 12 digits; a leading zero is refused by the callers, not
    // here.
    return !text.empty() && text.size() <= 12 && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The number of a name of the kept series of file ("<file>.kept" is 0,
// "<file>.kept-<n>" is n); -1 for any other name.
long keptNumber(const std::string& name, const std::string& file)
{
    const std::string series = file + std::string(keptMark);
    if (name.compare(0, series.size(), series) != 0)
        return -1;
    const std::string_view rest = std::string_view(name).substr(series.size());
    if (rest.empty())
        return 0;
    // rest[1] exists here because allDigits refused an empty tail. ".kept-3" gives 3, while
    // ".kept-03", ".kept-" and ".kept3" give -1.
    if (rest[0] != '-' || !allDigits(rest.substr(1)) || rest[1] == '0')
        return -1;
    return std::stol(std::string(rest.substr(1)));
}

// The regular file of that name in the folder, looked at without following
// a link.
bool regularFile(int folder, const std::string& name, struct stat& st)
{
    return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// Whether two regular files of the folder hold the same bytes; read in
// pieces, and only when their sizes agree.
bool sameContent(int folder, const std::string& a, const std::string& b)
{
    struct stat sa {}, sb {};
    if (!regularFile(folder, a, sa) || !regularFile(folder, b, sb) || sa.st_size != sb.st_size)
        return false;
    // O_NOFOLLOW refuses a link put under the name after the stat above, and O_NONBLOCK keeps the
    // open from waiting on whatever now holds the name.
    const Descriptor fa(::openat(folder, a.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    const Descriptor fb(::openat(folder, b.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fa.fd < 0 || fb.fd < 0)
        return false;
    static constexpr std::size_t piece = 1 << 16;
    std::string ba(piece, '\0'), bb(piece, '\0');
    for (off_t at = 0;;) {
        const ssize_t na = ::pread(fa.fd, ba.data(), piece, at);
        const ssize_t nb = ::pread(fb.fd, bb.data(), piece, at);
        // Reads of different lengths end the comparison as unequal even though the sizes matched,
        // as with a file changed while it is read.
        if (na < 0 || nb < 0 || na != nb)
            return false;
        if (na == 0)
            return true;
        if (std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(na)) != 0)
            return false;
        at += na;
    }
}

} // namespace

namespace StudyFileCopies {

bool isCopyOf(const std::string& name, const std::string& file)
{
    if (keptNumber(name, file) >= 0)
        return true;
    const std::string series = file + std::string(damagedMark);
    if (name.compare(0, series.size(), series) != 0)
        return false;
    const std::string_view rest = std::string_view(name).substr(series.size());
    return rest.empty() || (rest[0] == '.' && allDigits(rest.substr(1)) && rest[1] != '0');
}

std::vector<Copy> copiesOf(const std::vector<std::string>& names, int id)
{
    const std::string prefix = StudyHandle::fileName(id, "");
    std::vector<Copy> copies;
    for (const std::string& name : names) {
        // The "%08d." prefix filters names cheaply before each extension's series is tried; the
        // first extension that matches wins.
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        for (const char* extension : StudyArchive::extensions) {
            const std::string file = StudyHandle::fileName(id, extension);
            if (isCopyOf(name, file)) {
                copies.push_back({name, file});
                break;
            }
        }
    }
    return copies;
}

std::optional<std::string> keep(int folder, const std::string& aside, const std::string& file)
{
    // A few tries: a name found free may be taken before the rename.
    for (int attempt = 0; attempt < 10; ++attempt) {
        std::set<long> taken;
        // The study file under the original name is compared first, so when it matches, its name
        // is the one answered.
        std::optional<std::string> same = sameContent(folder, aside, file) ? std::optional(file) : std::nullopt;
        for (const std::string& name : namesInFolder(folder)) {
            const long n = keptNumber(name, file);
            if (n < 0)
                continue;
            taken.insert(n);
            if (!same && sameContent(folder, aside, name))
                same = name;
        }
        if (same) {
            // Its content is kept already: one copy of each is enough.
            if (::unlinkat(folder, aside.c_str(), 0) != 0)
                return std::nullopt;
            return same;
        }
        long free = 0;
        // The lowest unused number: with ".kept" and ".kept-2" present, taken is {0, 2}, so the
        // copy becomes ".kept-1".
        while (taken.count(free))
            ++free;
        const std::string copy = file + std::string(keptMark) + (free == 0 ? "" : "-" + std::to_string(free));
        if (FolderFile(folder, std::string(), aside).moveTo(copy))
            return copy;
        // EEXIST means the name was taken since the listing, so the loop lists the folder again
        // and retries.
        if (errno != EEXIST)
            return std::nullopt;
    }
    errno = EEXIST;
    return std::nullopt;
}

} // namespace StudyFileCopies
