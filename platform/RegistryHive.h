#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/RegistryKey.h"

// The contents of one root key's hive, and its file. The file reads like a
// .reg file:
//
//   REGEDIT4
//
//   [HKEY_CURRENT_USER\Software\Ostelmar\Heltrix ECG Portatil\TrazaAplicacion]
//   "PathArchivo"="/home/ana/.local/share/Ostelmar/HeltrixECGPortatil/Traza"
//   "DuracionArchivo"=dword:0000000a
//
// one section per key (every key above a key has its own section), texts in
// double quotes with backslash, quote and control characters escaped, numbers
// as eight hexadecimal digits, and "@" for the key's unnamed value. The text
// is UTF-8.
class RegistryHive {
public:
    struct Value {
        std::string name;
        RegistryValue value;
    };
    struct Key {
        std::string path;           // as first created, components joined by '\'
        std::vector<Value> values;  // in the order first set
        // The position in values of each value, by its folded name, so
        // that a key of many values is read and changed in linear time.
        // Kept by setValue and deleteValue.
        std::unordered_map<std::string, std::size_t> index;
    };

    // As in the registry of Windows, a key's path below its root holds at
    // most this many characters. It bounds the depth of keys, and with it
    // the size of the written hive, which names every key above a key too.
    static constexpr std::size_t maxPathLength = 255;

    // The most a hive file may hold. The program keeps about a hundred
    // values in its hive, some forty of them texts, none longer than a line
    // edit takes (32 767 characters, each at most 4 bytes once escaped):
    // some 5 MiB at the very worst, a few kilobytes in use. A larger file
    // is none the program wrote: it is never read, and no change that
    // would make the hive larger is written.
    static constexpr std::uint64_t maxFileBytes = 16u << 20;

    explicit RegistryHive(RegistryRoot root) : root_(root) {}

    RegistryRoot root() const { return root_; }
    static std::string rootName(RegistryRoot root);

    // Splits a key path into its components. False for a path with an empty
    // component or a control character, or longer than maxPathLength
    // characters; the empty path is the root itself.
    static bool splitPath(std::string_view path, std::vector<std::string>& components);
    // The form in which names compare: letters of ASCII and of Latin-1
    // (in UTF-8) lower-cased.
    static std::string foldCase(std::string_view text);

    const Key* findKey(std::string_view path) const;
    Key* findKey(std::string_view path);
    // The key with this path, created with every missing key above it.
    // Null for a path that splitPath refuses.
    Key* createKey(std::string_view path);
    std::vector<std::string> subKeyNames(std::string_view path) const;

    static const Value* findValue(const Key& key, std::string_view name);
    static void setValue(Key& key, const std::string& name, const RegistryValue& value);
    static bool deleteValue(Key& key, std::string_view name);

    // The file's text, and back. parse answers false for a damaged text.
    std::string serialize() const;
    bool parse(std::string_view text);

    // The hive file of a root: $XDG_CONFIG_HOME/Ostelmar/registry/ for the
    // user, the first of $XDG_CONFIG_DIRS that holds one for the machine.
    static std::string fileName(RegistryRoot root);

    // Reads the root's hive; a missing file is an empty hive. 0 or an errno.
    static int load(RegistryRoot root, RegistryHive& hive);
    // The root's hive as its file holds it now, shared and not to be
    // changed. The file is parsed again only when its content differs from
    // the one parsed last, so repeated queries cost a read, not a parse.
    // A file larger than maxFileBytes is never read past that: the user's
    // is set aside as "<file>.damaged" (moveDamagedAside) under the hive's
    // lock, and its place left to a new hive of defaults; the machine's,
    // read only, is refused with EFBIG. A damaged file is refused with
    // EBADMSG and left as it is. Each is told once (takeNotices).
    static int snapshot(RegistryRoot root, std::shared_ptr<const RegistryHive>& hive);
    // Reads, changes and writes the root's hive under an exclusive lock on
    // a lock file beside it, so that no concurrent writer's change is lost.
    // The hive is written only when change answers true, into a temporary
    // file that then replaces the hive, so the hive on disk is always whole.
    // 0, EACCES for a read-only root, EFBIG for a change that would make the
    // hive larger than maxFileBytes (nothing is written), or the errno of
    // what failed.
    static int update(RegistryRoot root, const std::function<bool(RegistryHive&)>& change);

    // What was done with hive files found too large or damaged since the
    // last call, one line each in the words of the trace log, naming the
    // file (and the name it was set aside under); the trace writes them once
    // it is set up.
    static std::vector<std::string> takeNotices();

private:
    // snapshot, with the hive's lock already held by this process or not.
    static int snapshotOf(RegistryRoot root, std::shared_ptr<const RegistryHive>& hive, bool lockHeld);

    // A key's name: its folded components joined by '\\', one text per key,
    // so that a hive of deep keys takes memory in proportion to its text.
    using KeyName = std::string;
    // Names order as their lists of components would: the separator sorts
    // before every other character, so a key's subtree follows it.
    struct KeyOrder {
        bool operator()(const KeyName& a, const KeyName& b) const;
    };
    RegistryRoot root_;
    std::map<KeyName, Key, KeyOrder> keys_;
};
