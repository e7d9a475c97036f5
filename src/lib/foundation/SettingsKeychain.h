#pragma once

#include <QString>

// The keychain as the settings use it: the proxy password lives there, never
// in the settings file. Reads come from a cache; writes, resets and fetches
// are requests the keychain carries out on its own thread. The keychain layer
// above implements it.
class SettingsKeychain {
public:
    virtual ~SettingsKeychain() = default;

    // The cached value of `key`; when none is cached, requests a read and
    // returns an empty text at once.
    virtual QString readCachedOrFetch(const QString& key) = 0;
    virtual void requestWrite(const QString& key, const QString& value) = 0;
    // Overwrites the entry with an empty text.
    virtual void requestReset(const QString& key) = 0;
    virtual void requestFetch(const QString& key) = 0;
};
