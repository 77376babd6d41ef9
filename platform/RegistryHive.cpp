#include "platform/RegistryHive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/AtomicFile.h"
#include "platform/BoundedRead.h"
#include "platform/Paths.h"
#include "platform/StorageError.h"

namespace {

const char* const header = "REGEDIT4";
const char* const hiveFolder = "/Ostelmar/registry/";

// Escapes a text for a quoted field: the two characters that end or escape
// a field, and every control character, so that a text never breaks a line.
std::string quote(std::string_view text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7f) {
                char hex[5];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads a quoted field starting at pos (on the opening quote); leaves pos
// after the closing quote.
bool unquote(std::string_view line, std::size_t& pos, std::string& out)
{
    if (pos >= line.size() || line[pos] != '"')
        return false;
    out.clear();
    for (++pos; pos < line.size(); ++pos) {
        char c = line[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++pos >= line.size())
            return false;
        switch (line[pos]) {
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'x': {
            if (pos + 2 >= line.size())
                return false;
            int high = hexDigit(line[pos + 1]), low = hexDigit(line[pos + 2]);
            if (high < 0 || low < 0)
                return false;
            out += static_cast<char>(high * 16 + low);
            pos += 2;
            break;
        }
        default: return false;
        }
    }
    return false;
}

bool parseValue(std::string_view line, std::string& name, RegistryValue& value)
{
    std::size_t pos = 0;
    if (!line.empty() && line[0] == '@') {
        name.clear();
        pos = 1;
    } else if (!unquote(line, pos, name)) {
        return false;
    }
    if (pos >= line.size() || line[pos] != '=')
        return false;
    ++pos;
    if (pos < line.size() && line[pos] == '"') {
        std::string text;
        if (!unquote(line, pos, text) || pos != line.size())
            return false;
        value = RegistryValue::fromString(std::move(text));
        return true;
    }
    constexpr std::string_view dword = "dword:";
    std::string_view data = line.substr(pos);
    if (data.size() <= dword.size() || data.size() > dword.size() + 8
        || RegistryHive::foldCase(data.substr(0, dword.size())) != dword)
        return false;
    std::uint32_t number = 0;
    for (char c : data.substr(dword.size())) {
        int digit = hexDigit(c);
        if (digit < 0)
            return false;
        number = number * 16 + static_cast<std::uint32_t>(digit);
    }
    value = RegistryValue::fromDword(number);
    return true;
}

std::string_view trimmed(std::string_view line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    return line;
}

bool equalFolded(std::string_view a, std::string_view b)
{
    return RegistryHive::foldCase(a) == RegistryHive::foldCase(b);
}

// Writes the whole text to a new file and makes it durable before the
// caller renames it over the hive.
int writeFile(const std::string& name, const std::string& text)
{
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int error = errno;
            ::close(fd);
            return error;
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        int error = errno;
        ::close(fd);
        return error;
    }
    return ::close(fd) == 0 ? 0 : errno;
}

void syncFolder(const std::string& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Holds an exclusive flock on a file for the life of the object.
class FileLock {
public:
    explicit FileLock(const std::string& name)
    {
        fd_ = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                error_ = errno;
                return;
            }
        }
    }
    ~FileLock()
    {
        if (fd_ >= 0)
            ::close(fd_);  // closing the descriptor releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    int error() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
};

} // namespace

std::string RegistryHive::rootName(RegistryRoot root)
{
    return root == RegistryRoot::HKEY_LOCAL_MACHINE ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
}

bool RegistryHive::splitPath(std::string_view path, std::vector<std::string>& components)
{
    components.clear();
    if (path.empty())
        return true;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = path.find('\\', start);
        std::string_view part = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
        if (part.empty())
            return false;
        for (unsigned char c : part)
            if (c < 0x20 || c == 0x7f)
                return false;
        if (start == 0) {
            // Characters, not bytes: a UTF-8 sequence counts once.
            std::size_t characters = 0;
            for (unsigned char c : path)
                characters += (c & 0xC0) != 0x80;
            if (characters > maxPathLength)
                return false;
        }
        components.emplace_back(part);
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}

std::string RegistryHive::foldCase(std::string_view text)
{
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        if (c >= 'A' && c <= 'Z') {
            out[i] = static_cast<char>(c + 32);
        } else if (c == 0xC3 && i + 1 < out.size()) {
            // U+00C0..U+00DE are the capitals of U+00E0..U+00FE, but for the
            // multiplication sign U+00D7.
            unsigned char next = static_cast<unsigned char>(out[i + 1]);
            if (next >= 0x80 && next <= 0x9E && next != 0x97)
                out[i + 1] = static_cast<char>(next + 0x20);
            ++i;
        }
    }
    return out;
}

bool RegistryHive::KeyOrder::operator()(const KeyName& a, const KeyName& b) const
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] == b[i])
            continue;
        auto rank = [](char c) { return c == '\\' ? 0 : static_cast<unsigned char>(c) + 1; };
        return rank(a[i]) < rank(b[i]);
    }
    return a.size() < b.size();
}

const RegistryHive::Key* RegistryHive::findKey(std::string_view path) const
{
    std::vector<std::string> components;
    if (!splitPath(path, components))
        return nullptr;
    auto it = keys_.find(foldCase(path));
    return it == keys_.end() ? nullptr : &it->second;
}

RegistryHive::Key* RegistryHive::findKey(std::string_view path)
{
    return const_cast<Key*>(static_cast<const RegistryHive*>(this)->findKey(path));
}

RegistryHive::Key* RegistryHive::createKey(std::string_view path)
{
    std::vector<std::string> components;
    if (!splitPath(path, components))
        return nullptr;
    // Every key above the new one exists too, as in the registry; each keeps
    // the spelling it was first created with.
    KeyName name;
    std::string spelled;
    Key* key = nullptr;
    for (std::size_t i = 0; i <= components.size(); ++i) {
        auto [it, added] = keys_.try_emplace(name);
        if (added)
            it->second.path = spelled;
        key = &it->second;
        if (i == components.size())
            break;
        if (i > 0)
            name += '\\';
        name += foldCase(components[i]);
        spelled = key->path.empty() ? components[i] : key->path + '\\' + components[i];
    }
    return key;
}

std::vector<std::string> RegistryHive::subKeyNames(std::string_view path) const
{
    std::vector<std::string> names, components;
    if (!splitPath(path, components))
        return names;
    const KeyName folded = foldCase(path);
    // A key's subtree follows it: the names that begin with its own and a
    // separator (every other name, below the root).
    const std::string prefix = folded.empty() ? folded : folded + '\\';
    for (auto it = keys_.upper_bound(folded); it != keys_.end(); ++it) {
        const KeyName& name = it->first;
        if (name.compare(0, prefix.size(), prefix) != 0)
            break;
        if (name.find('\\', prefix.size()) == std::string::npos) {
            const std::string& spelledPath = it->second.path;
            const std::size_t slash = spelledPath.rfind('\\');
            names.push_back(slash == std::string::npos ? spelledPath : spelledPath.substr(slash + 1));
        }
    }
    return names;
}

const RegistryHive::Value* RegistryHive::findValue(const Key& key, std::string_view name)
{
    if (key.index.size() != key.values.size()) {
        // Values put in by hand, not through setValue.
        for (const Value& value : key.values)
            if (equalFolded(value.name, name))
                return &value;
        return nullptr;
    }
    auto it = key.index.find(foldCase(name));
    return it == key.index.end() ? nullptr : &key.values[it->second];
}

void RegistryHive::setValue(Key& key, const std::string& name, const RegistryValue& value)
{
    if (key.index.size() != key.values.size()) {
        key.index.clear();
        for (std::size_t i = 0; i < key.values.size(); ++i)
            key.index.try_emplace(foldCase(key.values[i].name), i);
    }
    auto [it, added] = key.index.try_emplace(foldCase(name), key.values.size());
    if (!added) {
        key.values[it->second].value = value;
        return;
    }
    key.values.push_back({name, value});
}

bool RegistryHive::deleteValue(Key& key, std::string_view name)
{
    auto it = std::find_if(key.values.begin(), key.values.end(),
                           [&](const Value& v) { return equalFolded(v.name, name); });
    if (it == key.values.end())
        return false;
    key.values.erase(it);
    key.index.clear();
    for (std::size_t i = 0; i < key.values.size(); ++i)
        key.index.try_emplace(foldCase(key.values[i].name), i);
    return true;
}

std::string RegistryHive::serialize() const
{
    std::string out = header;
    out += '\n';
    const std::string root = rootName(root_);
    for (const auto& [name, key] : keys_) {
        out += "\n[";
        out += root;
        if (!key.path.empty())
            out += '\\' + key.path;
        out += "]\n";
        for (const Value& value : key.values) {
            out += value.name.empty() ? std::string("@") : quote(value.name);
            out += '=';
            if (value.value.type == RegistryValueType::String) {
                out += quote(value.value.text);
            } else {
                char hex[16];
                std::snprintf(hex, sizeof hex, "dword:%08x", static_cast<unsigned>(value.value.number));
                out += hex;
            }
            out += '\n';
        }
    }
    return out;
}

bool RegistryHive::parse(std::string_view text)
{
    keys_.clear();
    const std::string root = rootName(root_);
    Key* key = nullptr;
    bool first = true;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = trimmed(text.substr(start, end - start));
        start = end + 1;
        if (first && line.substr(0, 3) == "\xEF\xBB\xBF")
            line.remove_prefix(3);
        bool isHeader = first && line == header;
        if (!line.empty())
            first = false;
        if (line.empty() || isHeader || line[0] == ';')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']')
                return false;
            std::string_view path = line.substr(1, line.size() - 2);
            if (!equalFolded(path.substr(0, root.size()), root))
                return false;
            path.remove_prefix(root.size());
            if (!path.empty()) {
                if (path[0] != '\\')
                    return false;
                path.remove_prefix(1);
            }
            key = createKey(path);
            if (key == nullptr)
                return false;
            continue;
        }
        std::string name;
        RegistryValue value;
        if (key == nullptr || !parseValue(line, name, value))
            return false;
        setValue(*key, name, value);
    }
    return true;
}

std::string RegistryHive::fileName(RegistryRoot root)
{
    const std::string file = rootName(root) + ".reg";
    if (root == RegistryRoot::HKEY_CURRENT_USER)
        return Paths::configHome() + hiveFolder + file;
    std::vector<std::string> dirs = Paths::configDirs();
    for (const std::string& dir : dirs) {
        std::string name = dir + hiveFolder + file;
        if (::access(name.c_str(), F_OK) == 0)
            return name;
    }
    return dirs.front() + hiveFolder + file;
}

namespace {

// What tells one state of a file from another without reading it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{}, changed{};

    static bool of(int fd, FileIdentity& out)
    {
        struct stat st;
        if (::fstat(fd, &st) != 0)
            return false;
        out = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
        return true;
    }
    bool operator==(const FileIdentity& o) const
    {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
               changed.tv_nsec == o.changed.tv_nsec;
    }
    // Time stamps come from a clock of a few milliseconds' grain: a file
    // modified in the last moments may be rewritten in place, with the same
    // length, and keep its time stamps. Such a file is judged by its text;
    // one left alone for seconds is judged by its identity.
    bool settled() const
    {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return now.tv_sec - modified.tv_sec >= 2;
    }
};

// The hive parsed last from each file, with the text it was parsed from.
struct ParsedHive {
    FileIdentity identity;
    std::string text;
    std::shared_ptr<const RegistryHive> hive;
};
std::mutex parsedMutex;
std::map<std::string, ParsedHive> parsedHives;

std::shared_ptr<const RegistryHive> keptHive(const std::string& name, RegistryRoot root,
                                             const FileIdentity* identity, const std::string* text)
{
    std::lock_guard<std::mutex> lock(parsedMutex);
    auto it = parsedHives.find(name);
    if (it == parsedHives.end() || it->second.hive->root() != root)
        return nullptr;
    if (identity && it->second.identity == *identity && identity->settled())
        return it->second.hive;
    if (text && it->second.text == *text)
        return it->second.hive;
    return nullptr;
}

void keepHive(const std::string& name, const FileIdentity& identity, std::string text,
              std::shared_ptr<const RegistryHive> hive)
{
    std::lock_guard<std::mutex> lock(parsedMutex);
    parsedHives[name] = ParsedHive{identity, std::move(text), std::move(hive)};
}

} // namespace

namespace {

std::mutex noticeMutex;
std::vector<std::string> notices;
// The files refused last, by name: a file that stays as it was is told once.
std::map<std::string, FileIdentity> toldRefused;

void notice(std::string text)
{
    std::lock_guard<std::mutex> lock(noticeMutex);
    // Kept until the trace takes them; a process without one keeps a few.
    if (notices.size() < 16)
        notices.push_back(std::move(text));
}

std::string tooLargeText(const std::string& name)
{
    return "el archivo de configuracion " + name + " supera los " + std::to_string(RegistryHive::maxFileBytes) +
           " bytes que puede tener";
}

// The whole text of the open hive file: 0, EFBIG for a file larger than a
// hive may be (read no further than one byte past it), or the errno of a
// failed read.
int readHiveText(int fd, const std::string& name, std::string& text)
{
    try {
        text = readBounded(fd, name, RegistryHive::maxFileBytes);
        return 0;
    } catch (const FileTooLarge&) {
        return EFBIG;
    } catch (const StorageError& e) {
        return e.number();
    }
}

// Sets the user's hive file found too large aside, under the hive's lock
// (taken here unless the caller holds it), so that no writer meets it half
// way and no newer hive written meanwhile is taken for it. True when the
// name is free of that file now: read it again.
bool setAsideTooLarge(const std::string& name, const FileIdentity& found, bool lockHeld)
{
    std::optional<FileLock> lock;
    if (!lockHeld) {
        lock.emplace(name + ".lock");
        if (lock->error() != 0) {
            notice(tooLargeText(name) + "; no se puede apartar: " + systemErrorText(lock->error()));
            return false;
        }
    }
    const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    FileIdentity now;
    const bool same = FileIdentity::of(fd, now) && now.device == found.device && now.inode == found.inode;
    ::close(fd);
    if (!same)
        return true;  // replaced since by a writer: the new one is read
    try {
        const std::string aside = moveDamagedAside(FolderFile(name));
        notice(tooLargeText(name) + "; se aparta como " + aside + " y se usan los valores por defecto");
        return true;
    } catch (const TextError& e) {
        notice(tooLargeText(name) + "; no se puede apartar: " + e.what());
        return false;
    }
}

// Tells once that a file is refused, as long as it stays as it is.
void tellRefused(const std::string& name, const FileIdentity& identity, const std::string& text)
{
    {
        std::lock_guard<std::mutex> lock(noticeMutex);
        auto told = toldRefused.find(name);
        if (told != toldRefused.end() && told->second == identity)
            return;
        toldRefused[name] = identity;
    }
    notice(text);
}

} // namespace

std::vector<std::string> RegistryHive::takeNotices()
{
    std::lock_guard<std::mutex> lock(noticeMutex);
    return std::exchange(notices, {});
}

int RegistryHive::snapshot(RegistryRoot root, std::shared_ptr<const RegistryHive>& hive)
{
    return snapshotOf(root, hive, false);
}

int RegistryHive::snapshotOf(RegistryRoot root, std::shared_ptr<const RegistryHive>& hive, bool lockHeld)
{
    const std::string name = fileName(root);
    // Twice at most: once more after a file too large was set aside.
    for (int attempt = 0;; ++attempt) {
        int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            if (errno != ENOENT)
                return errno;
            hive = std::make_shared<RegistryHive>(root);
            return 0;
        }
        FileIdentity identity;
        const bool identified = FileIdentity::of(fd, identity);
        if (identified && (hive = keptHive(name, root, &identity, nullptr))) {
            ::close(fd);
            return 0;
        }
        std::string text;
        const int error = readHiveText(fd, name, text);
        ::close(fd);
        if (error == EFBIG) {
            // The machine's hive is only read: it stays, refused.
            if (root != RegistryRoot::HKEY_CURRENT_USER) {
                tellRefused(name, identity, tooLargeText(name) + "; no se lee y se usan los valores por defecto");
                return EFBIG;
            }
            if (attempt == 0 && setAsideTooLarge(name, identity, lockHeld))
                continue;
            tellRefused(name, identity, tooLargeText(name) + "; no se lee y se usan los valores por defecto");
            return EFBIG;
        }
        if (error != 0)
            return error;
        if ((hive = keptHive(name, root, nullptr, &text))) {
            if (identified)
                keepHive(name, identity, std::move(text), hive);
            return 0;
        }
        auto parsed = std::make_shared<RegistryHive>(root);
        if (!parsed->parse(text)) {
            // Left as it is for someone to look at: no change is written
            // over it.
            tellRefused(name, identity,
                        "el archivo de configuracion " + name +
                            " esta dañado; se usan los valores por defecto y no se guarda ningun cambio en el");
            return EBADMSG;
        }
        hive = parsed;
        if (identified)
            keepHive(name, identity, std::move(text), hive);
        return 0;
    }
}

int RegistryHive::load(RegistryRoot root, RegistryHive& hive)
{
    std::shared_ptr<const RegistryHive> shared;
    if (int error = snapshot(root, shared); error != 0) {
        hive = RegistryHive(root);
        return error;
    }
    hive = *shared;
    return 0;
}

int RegistryHive::update(RegistryRoot root, const std::function<bool(RegistryHive&)>& change)
{
    if (root != RegistryRoot::HKEY_CURRENT_USER)
        return EACCES;
    const std::string name = fileName(root);
    const std::string folder = std::filesystem::path(name).parent_path().string();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec)
        return ec.value();

    FileLock lock(name + ".lock");
    if (lock.error() != 0)
        return lock.error();
    std::shared_ptr<const RegistryHive> stored;
    if (int error = snapshotOf(root, stored, true); error != 0)
        return error;  // a damaged hive is left for someone to look at
    RegistryHive hive = *stored;
    if (!change(hive))
        return 0;
    std::string text = hive.serialize();
    // Never a hive that no reader would read.
    if (text.size() > maxFileBytes)
        return EFBIG;
    const std::string temporary = name + ".tmp";
    if (int error = writeFile(temporary, text); error != 0) {
        ::unlink(temporary.c_str());
        return error;
    }
    if (::rename(temporary.c_str(), name.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return error;
    }
    syncFolder(folder);
    // The next query finds this very text and needs no parse.
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    FileIdentity identity;
    if (fd >= 0 && FileIdentity::of(fd, identity))
        keepHive(name, identity, std::move(text), std::make_shared<const RegistryHive>(std::move(hive)));
    if (fd >= 0)
        ::close(fd);
    return 0;
}
