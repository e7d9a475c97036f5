#pragma once

#include "foundation/Result.h"
#include "foundation/SelfSettings.h"
#include "foundation/SelfSettingsAccess.h"
#include <optional>

#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QFileSystemWatcher;
class SettingsKeychain;

// Owns ".settings.json" and the live settings. Every change goes through
// updateSettings (or the page's saveSettings), which writes the file and then
// announces the change with settingsChanged. The proxy password lives in the
// keychain, never in the file or in the live settings.
class SettingsManager : public QObject, public SelfSettingsAccess {
    Q_OBJECT
public:
    // What the settings take from the layers above them; the program's makes
    // them with desktopSettingsSeams() in desktop/SettingsSeams.h.
    struct Seams {
        // Makes the keychain for the proxy password, owned by `parent`.
        std::function<SettingsKeychain*(QObject* parent)> makeKeychain;
        // The default folder for shell launch scripts, or no value.
        std::function<std::optional<QString>()> shellScriptsFolder;
    };

    SettingsManager(const QString& settingsFile, QObject* parent, const Seams& seams);
    ~SettingsManager() override;

    SelfSettings getSettings() const override;
    // Runs `change` under the settings lock; it may only call SelfSettings
    // setters, never this manager.
    void updateSettings(const std::function<void(SelfSettings&)>& change);
    // Replaces the settings by the page's edited view, keeping "internal" and
    // "install_location" as they are; returns the file write's result.
    Result<void> saveSettings(QJsonObject settings);
    void resetSettings();
    // The settings as the page sees them: with the account list, "defaults"
    // and, when tools cannot be installed to or started from the install
    // location, "install_location_problem" saying why; when launch scripts
    // are on and their folder takes none, "shell_scripts_location_problem".
    QJsonObject getSettingsJson() const;

    QString getProxyPassword();
    void resetProxyPassword();
    void fetchProxyPassword();

    // The folder for shell launch scripts, or no value when they are off.
    std::optional<QString> getShellLinksFolderOrDefault() const;
    void setHVAccountsFromKeychain(const QJsonArray& accounts);

    // A file of the program's own state kept beside the settings file.
    QString fileBesideSettings(const QString& name) const;
    // Asks for the installed tools to move to `location`; the install
    // location changes only once they are all there.
    void requestInstallLocation(const QString& location) const { emit installLocationRequested(location); }

    bool isFileWatcherAllowed() const;
    void watchSettingsFileForChanges();
    void onSettingsFileChange(const QString& path);

signals:
    void settingsChanged(SelfSettings oldSettings, SelfSettings newSettings, QPrivateSignal);
    // "host:port" of a proxy that asked for credentials none are stored for.
    void proxyCredentialsRequired(QString proxyUrl) const;
    void modalActionProgress(const QString& description) const;
    void modalActionFinished() const;
    void installLocationRequested(const QString& location) const;

private:
    Result<void> runChange(const std::function<void(SelfSettings&)>& change);
    Result<void> checkChanges(const SelfSettings& old, bool& changed);
    Result<void> saveSettings();
    Result<QJsonObject> loadSettings();
    bool migrateSettings(QJsonObject& settings);
    bool moveProxyPasswordToKeychain(QJsonObject& settings);
    Result<void> moveUnreadableFileAside();

    QString m_settingsFile;
    std::optional<QFileSystemWatcher*> m_watcher;
    SelfSettings m_settings;
    QJsonArray m_accounts;
    std::function<std::optional<QString>()> m_defaultShellScriptsFolder;
    SettingsKeychain* m_keychain;
    // Set when the file on disk could not be read, so that it is kept aside
    // instead of being overwritten by the next change.
    bool m_unreadableFile = false;
    mutable QMutex m_mutex;
};
