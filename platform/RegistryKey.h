#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The registry of the station: one hive per root key, each a text file in
// the layout of a .reg file (see RegistryHive). Key paths are texts with
// backslashes between their components, below the root; key paths and value
// names compare without regard to case. Results are 0 on success, otherwise
// an errno value (ENOENT: no such key or value, EACCES: not allowed through
// this key or on this root, EINVAL: bad key path (an empty component, a
// control character, or more than 255 characters), EBADMSG: the hive file is
// damaged and is left as it is, others: the file system's error).

enum class RegistryRoot {
    HKEY_CURRENT_USER,   // the user's own hive, read and written
    HKEY_LOCAL_MACHINE,  // the machine's hive, read only
};

// What a key obtained by open or create may do: a key without read access
// answers every query as missing, one without write access refuses writes.
enum class RegistryAccess {
    Read = 1,
    Write = 2,
    ReadWrite = 3,
};

enum class RegistryValueType {
    String,  // text, stored without a terminating zero
    Dword,   // 32-bit unsigned number
};

struct RegistryValue {
    RegistryValueType type = RegistryValueType::String;
    std::string text;          // the text of a String value
    std::uint32_t number = 0;  // the number of a Dword value

    static RegistryValue fromString(std::string text);
    static RegistryValue fromDword(std::uint32_t number);

    // The stored bytes, as a query of the raw data gives them: the text
    // without a terminating zero, or the number's 4 bytes, low byte first.
    std::string bytes() const;

    bool operator==(const RegistryValue&) const = default;
};

// One open key. Copies share nothing but the key's name: every query reads
// the hive file afresh (parsing it only when its text changed) and every
// change is written to it before it returns, so several objects, threads and
// processes see each other's changes.
class RegistryKey {
public:
    // No key: every query answers missing, every change fails with EBADF.
    RegistryKey() = default;

    // Opens an existing key. Fails with ENOENT when the key does not exist,
    // and with EACCES when write access is asked of a read-only root.
    static int open(RegistryRoot root, const std::string& path, RegistryAccess access,
                    RegistryKey& key);
    // Opens the key, creating it and every missing key above it first.
    // Fails with EACCES on a read-only root.
    static int create(RegistryRoot root, const std::string& path, RegistryAccess access,
                      RegistryKey& key);

    bool isOpen() const { return open_; }
    RegistryRoot root() const { return root_; }
    const std::string& path() const { return path_; }
    RegistryAccess access() const { return access_; }

    // The value stored under the name; nothing when it is missing, when
    // this key has no read access or is not open, or when the hive cannot
    // be read.
    std::optional<RegistryValue> queryValue(const std::string& name) const;

    int setValue(const std::string& name, const RegistryValue& value) const;
    // The values set in one change of the hive: all are written, or none.
    int setValues(const std::vector<std::pair<std::string, RegistryValue>>& values) const;
    int setString(const std::string& name, const std::string& text) const;
    int setDword(const std::string& name, std::uint32_t number) const;
    // ENOENT when there was no such value.
    int deleteValue(const std::string& name) const;

    // The names of the key's values in the order they were first set, and
    // of its direct subkeys in order of their names; empty without read
    // access.
    std::vector<std::string> valueNames() const;
    std::vector<std::string> subKeyNames() const;

    // Forgets the key; the object then acts as one that was never opened.
    void close();

private:
    RegistryKey(RegistryRoot root, std::string path, RegistryAccess access);
    bool canRead() const;
    bool canWrite() const;

    RegistryRoot root_ = RegistryRoot::HKEY_CURRENT_USER;
    std::string path_;
    RegistryAccess access_ = RegistryAccess::Read;
    bool open_ = false;
};
