/*
 * Stores and reads a window's last folder as the string value LastLocation under a current-user
 * registry key.
 */
#include "dialogs/LastLocation.h"

#include "platform/RegistryKey.h"

QString readLastLocation(const char* key, const QString& fallback)
{
    RegistryKey registry;
    // An unopened key, a missing value or a value that is not a string all give the fallback.
    if (RegistryKey::open(RegistryRoot::HKEY_CURRENT_USER, key, RegistryAccess::Read, registry) == 0)
        if (auto value = registry.queryValue("LastLocation"); value && value->type == RegistryValueType::String)
            return QString::fromStdString(value->text);
    return fallback;
}

void writeLastLocation(const char* key, const QString& folder)
{
    RegistryKey registry;
    // A nonzero result skips the write without telling the caller.
    if (RegistryKey::create(RegistryRoot::HKEY_CURRENT_USER, key, RegistryAccess::Write, registry) == 0)
        registry.setString("LastLocation", folder.toStdString());
}
