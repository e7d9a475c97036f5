/*
 * Keeps preference entries as values in the current user's registry hive, under a fixed path with
 * the node appended unchanged. Keys and values pass through JavaPreferences' conversion on the way
 * in, and values are converted back on the way out.
 */
#include "foundation/JavaPreferencesWindows.h"

#include "foundation/Constants.h"
#include "foundation/JavaPreferences.h"
#include "foundation/Win32Integration.h"

namespace {

constexpr Win32Integration::RegistryHive HIVE = Win32Integration::RegistryHive::CurrentUser;

} // namespace

QString JavaPreferencesWindows::storagePath(const QString& node) { return HVA_WINDOWS_REGISTRY_PATH + node; }

bool JavaPreferencesWindows::write(const QString& node, const QString& key, const QString& value)
{
    Win32Integration::writeRegValue(
        HIVE, storagePath(node), JavaPreferences::toWindowsValueString(key), JavaPreferences::toWindowsValueString(value));
    return true;
}

QString JavaPreferencesWindows::read(const QString& node, const QString& key)
{
    return JavaPreferences::fromWindowsValueString(
        Win32Integration::readRegValue(HIVE, storagePath(node), JavaPreferences::toWindowsValueString(key)));
}

void JavaPreferencesWindows::remove(const QString& node, const QString& key)
{
    // The key needs the same conversion as in write, or the stored name would not match.
    Win32Integration::deleteRegValue(HIVE, storagePath(node), JavaPreferences::toWindowsValueString(key));
}
