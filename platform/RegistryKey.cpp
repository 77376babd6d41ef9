/*
 * Implements RegistryKey on top of RegistryHive. Reads take a parsed hive shared through
 * RegistryHive::snapshot. Changes go through RegistryHive::update, which runs a lambda on the hive
 * under its lock and writes the hive only when the lambda answers true. A key object holds just
 * its root, path and access, so each call looks the key up again by path and may find it gone.
 * Only HKEY_CURRENT_USER can be written, and every path passes splitPath before any file is
 * touched.
 */
#include "platform/RegistryKey.h"

#include <cerrno>

#include "platform/RegistryHive.h"

RegistryValue RegistryValue::fromString(std::string text)
{
    RegistryValue value;
    value.type = RegistryValueType::String;
    value.text = std::move(text);
    return value;
}

RegistryValue RegistryValue::fromDword(std::uint32_t number)
{
    RegistryValue value;
    value.type = RegistryValueType::Dword;
    value.number = number;
    return value;
}

// The number is laid out low byte first, so a Dword of 0x0000000a gives the bytes 0a 00 00 00.
std::string RegistryValue::bytes() const
{
    if (type == RegistryValueType::String)
        return text;
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>((number >> (8 * i)) & 0xFF);
    return out;
}

RegistryKey::RegistryKey(RegistryRoot root, std::string path, RegistryAccess access)
    : root_(root), path_(std::move(path)), access_(access), open_(true)
{
}

namespace {

bool writable(RegistryRoot root)
{
    return root == RegistryRoot::HKEY_CURRENT_USER;
}

bool wantsWrite(RegistryAccess access)
{
    return (static_cast<int>(access) & static_cast<int>(RegistryAccess::Write)) != 0;
}

} // namespace

int RegistryKey::open(RegistryRoot root, const std::string& path, RegistryAccess access,
                      RegistryKey& key)
{
    std::vector<std::string> components;
    if (!RegistryHive::splitPath(path, components))
        return EINVAL;
    std::shared_ptr<const RegistryHive> hive;
    // A damaged or oversized hive fails the open with the snapshot's errno, such as EBADMSG,
    // before the key is looked for.
    if (int error = RegistryHive::snapshot(root, hive); error != 0)
        return error;
    if (hive->findKey(path) == nullptr)
        return ENOENT;
    // Existence is checked before access, so asking write access of a missing key on the machine
    // root gives ENOENT, not EACCES.
    if (wantsWrite(access) && !writable(root))
        return EACCES;
    key = RegistryKey(root, path, access);
    return 0;
}

int RegistryKey::create(RegistryRoot root, const std::string& path, RegistryAccess access,
                        RegistryKey& key)
{
    std::vector<std::string> components;
    if (!RegistryHive::splitPath(path, components))
        return EINVAL;
    if (!writable(root))
        return EACCES;
    int error = RegistryHive::update(root, [&](RegistryHive& hive) {
        // An existing key makes the lambda answer false, so nothing is written and create still
        // succeeds, opening that key.
        if (hive.findKey(path) != nullptr)
            return false;
        hive.createKey(path);
        return true;
    });
    if (error != 0)
        return error;
    key = RegistryKey(root, path, access);
    return 0;
}

bool RegistryKey::canRead() const
{
    return open_ && (static_cast<int>(access_) & static_cast<int>(RegistryAccess::Read)) != 0;
}

bool RegistryKey::canWrite() const
{
    return open_ && wantsWrite(access_) && writable(root_);
}

std::optional<RegistryValue> RegistryKey::queryValue(const std::string& name) const
{
    // Every failure, including an unreadable hive, folds into an empty answer; the errno is not
    // passed on.
    if (!canRead())
        return std::nullopt;
    std::shared_ptr<const RegistryHive> hive;
    if (RegistryHive::snapshot(root_, hive) != 0)
        return std::nullopt;
    const RegistryHive::Key* key = hive->findKey(path_);
    if (key == nullptr)
        return std::nullopt;
    const RegistryHive::Value* value = RegistryHive::findValue(*key, name);
    if (value == nullptr)
        return std::nullopt;
    return value->value;
}

int RegistryKey::setValue(const std::string& name, const RegistryValue& value) const
{
    return setValues({{name, value}});
}

int RegistryKey::setValues(const std::vector<std::pair<std::string, RegistryValue>>& values) const
{
    // This check comes first because canWrite is also false for a closed key, which would
    // otherwise report EACCES instead of EBADF.
    if (!open_)
        return EBADF;
    if (!canWrite())
        return EACCES;
    // A key that another writer removed from the file in the meantime comes
    // back: the values are not lost.
    return RegistryHive::update(root_, [&](RegistryHive& hive) {
        // path_ was accepted by splitPath in open or create, the only makers of an open key, so
        // createKey does not answer null here.
        RegistryHive::Key& key = *hive.createKey(path_);
        for (const auto& [name, value] : values)
            RegistryHive::setValue(key, name, value);
        return true;
    });
}

int RegistryKey::setString(const std::string& name, const std::string& text) const
{
    return setValue(name, RegistryValue::fromString(text));
}

int RegistryKey::setDword(const std::string& name, std::uint32_t number) const
{
    return setValue(name, RegistryValue::fromDword(number));
}

int RegistryKey::deleteValue(const std::string& name) const
{
    if (!open_)
        return EBADF;
    if (!canWrite())
        return EACCES;
    bool found = false;
    int error = RegistryHive::update(root_, [&](RegistryHive& hive) {
        RegistryHive::Key* key = hive.findKey(path_);
        // A missing key or value makes the lambda answer false, so update writes nothing and
        // returns 0; ENOENT then comes from found.
        found = key != nullptr && RegistryHive::deleteValue(*key, name);
        return found;
    });
    if (error != 0)
        return error;
    return found ? 0 : ENOENT;
}

std::vector<std::string> RegistryKey::valueNames() const
{
    std::vector<std::string> names;
    if (!canRead())
        return names;
    std::shared_ptr<const RegistryHive> hive;
    if (RegistryHive::snapshot(root_, hive) != 0)
        return names;
    if (const RegistryHive::Key* key = hive->findKey(path_))
        for (const RegistryHive::Value& value : key->values)
            names.push_back(value.name);
    return names;
}

std::vector<std::string> RegistryKey::subKeyNames() const
{
    if (!canRead())
        return {};
    std::shared_ptr<const RegistryHive> hive;
    if (RegistryHive::snapshot(root_, hive) != 0)
        return {};
    return hive->subKeyNames(path_);
}

void RegistryKey::close()
{
    *this = RegistryKey();
}
