/*
 * Keeps the live settings, m_settings, behind m_mutex and in step with a file, a keychain and the
 * page's view. Changes go through runChange, which lets a function edit the live value, moves a
 * proxy password to the keychain, saves when something differs and emits settingsChanged once the
 * lock is released. loadSettings goes the other way, from the file to the live value, and writes
 * back what it migrates. getSettingsJson adds keys for the page, which are taken out again before
 * a save. The constructor makes the keychain first, since both paths may need it.
 */
#include "foundation/SettingsManager.h"

#include "foundation/Constants.h"
#include "foundation/FolderTrust.h"
#include "foundation/JsonEditor.h"
#include "foundation/LaunchScriptsFolder.h"
#include "foundation/OS.h"
#include "foundation/SettingsKeychain.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMutexLocker>
#include <QStandardPaths>

namespace {

const QString PROXY_KEY = QStringLiteral("proxy");
const QString AUTH_KEY = QStringLiteral("auth");
const QString PASSWORD_KEY = QStringLiteral("password");
const QString ACTIVE_KEY = QStringLiteral("active");
const QString SHELL_SCRIPTS_KEY = QStringLiteral("shell_scripts");
const QString OBSOLETE_SHELL_SCRIPTS_LOCATION_KEY = QStringLiteral("shell_scripts_location");
// Settings that the page's whole-object write may not change: the address the
// window loads, and the install location, which has a request of its own.
const QStringList PROTECTED_FROM_PAGE_KEYS { QStringLiteral("internal"), QStringLiteral("install_location") };
// In the page's view only: why the install location, and why the launch
// scripts folder, cannot be used.
const QString INSTALL_LOCATION_PROBLEM_KEY = QStringLiteral("install_location_problem");
const QString SHELL_SCRIPTS_PROBLEM_KEY = QStringLiteral("shell_scripts_location_problem");
const QStringList VIEW_ONLY_KEYS { INSTALL_LOCATION_PROBLEM_KEY, SHELL_SCRIPTS_PROBLEM_KEY };

// The page may send back the whole view it was given, so these keys are dropped both from its
// write and before a save.
void removeViewOnlyKeys(QJsonObject& settings)
{
    for (const QString& key : VIEW_ONLY_KEYS)
        settings.remove(key);
}

// Sets the key to the check's sentence when it fails, removes it otherwise.
void putProblem(QJsonObject& view, const QString& key, const Result<void>& checked)
{
    if (checked.ok)
        view.remove(key);
    else
        view.insert(key, checked.error);
}

// The order value equals the fallback in SelfSettings, so a new file and one without the filter
// read the same; change both together.
QJsonObject defaultDocument()
{
    return QJsonObject { { QStringLiteral("update"),
        QJsonObject { { QStringLiteral("filter"),
            QJsonObject { { QStringLiteral("quality_filter"), QJsonObject { { QStringLiteral("order_value"), 10000 } } } } } } } };
}

} // namespace

SettingsManager::SettingsManager(const QString& settingsFile, QObject* parent, const Seams& seams)
    : QObject(parent)
    , m_settingsFile(settingsFile)
    , m_defaultShellScriptsFolder(seams.shellScriptsFolder)
{
    // Registered by name so that settingsChanged can carry the type through a queued connection to
    // another thread.
    qRegisterMetaType<SelfSettings>("SelfSettings");
    // The keychain object outlives the manager's callers; without an
    // application parent it goes with the manager.
    QObject* keychainParent = parent ? parent : this;
    m_keychain = seams.makeKeychain(keychainParent);

    // A file written by an older build may still be readable by others.
    if (QFileInfo::exists(m_settingsFile))
        QFile::setPermissions(m_settingsFile, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!QFileInfo::exists(m_settingsFile)) {
        // runChange also puts the defaults into m_settings, so they stay in force when the file
        // can neither be written nor read.
        const Result<void> created = runChange([](SelfSettings& settings) { settings.setSettings(defaultDocument()); });
        if (created.ok)
            qInfo() << "Created settings file at" << m_settingsFile;
        else
            qWarning().noquote() << "Failed to create the settings file:" << created.error;
    }
    // An unreadable file is logged and keeps the defaults.
    (void)loadSettings();
}

SettingsManager::~SettingsManager() = default;

SelfSettings SettingsManager::getSettings() const
{
    QMutexLocker lock(&m_mutex);
    return m_settings;
}

void SettingsManager::updateSettings(const std::function<void(SelfSettings&)>& change)
{
    if (!change) {
        qWarning() << "Ignoring a settings update without a change function";
        return;
    }
    const Result<void> written = runChange(change);
    if (!written.ok)
        qWarning().noquote() << "Failed to save Ambrel settings:" << written.error;
}

Result<void> SettingsManager::saveSettings(QJsonObject settings)
{
    removeViewOnlyKeys(settings);
    return runChange([&settings](SelfSettings& live) {
        const QJsonObject current = live.toJson();
        // Each protected key is put back to its live state, read under the lock. With "/b" stored,
        // a page that sends install_location "/a" still leaves "/b"; with none stored, the page's
        // value is dropped.
        for (const QString& key : PROTECTED_FROM_PAGE_KEYS) {
            if (current.contains(key))
                settings.insert(key, current.value(key));
            else
                settings.remove(key);
        }
        live.setSettings(settings);
    });
}

void SettingsManager::resetSettings()
{
    const Result<void> written = runChange([](SelfSettings& settings) { settings.resetToDefaults(); });
    if (!written.ok)
        qWarning().noquote() << "Failed to save Ambrel settings:" << written.error;
}

Result<void> SettingsManager::runChange(const std::function<void(SelfSettings&)>& change)
{
    SelfSettings old;
    SelfSettings current;
    bool changed = false;
    Result<void> written;
    {
        // One lock spans the edit, the keychain step and the save, so two changes cannot
        // interleave or reach the file out of order. The change function runs with the lock held.
        QMutexLocker lock(&m_mutex);
        old = m_settings;
        change(m_settings);
        // The password goes to the keychain at once, so that neither the page
        // view nor a settingsChanged receiver ever sees it.
        QJsonObject object = m_settings.toJson();
        if (moveProxyPasswordToKeychain(object))
            m_settings.setSettings(object);
        written = checkChanges(old, changed);
        current = m_settings;
    }
    // Emitted after the lock is released, because a receiver may call getSettings, which takes it.
    // A failed save does not stop the signal, since the live value has changed all the same.
    if (changed)
        emit settingsChanged(old, current, QPrivateSignal());
    return written;
}

// Called with m_mutex held. The comparison leaves out "defaults", and runChange has already taken
// the password out, so a change of either alone is neither saved nor signalled.
Result<void> SettingsManager::checkChanges(const SelfSettings& old, bool& changed)
{
    changed = m_settings != old;
    if (!changed)
        return valueResult();
    return saveSettings();
}

// The live settings never hold the proxy password (it is moved to the keychain
// as soon as a change or a load brings it), so none can reach the file.
Result<void> SettingsManager::saveSettings()
{
    QJsonObject settings = m_settings.toJson();
    settings.remove(QStringLiteral("defaults"));
    removeViewOnlyKeys(settings);
    // Only the active id is kept: {"active": "x", "accounts": [...]} is stored as {"active": "x"},
    // so the accounts added for the page stay out of the file.
    if (settings.contains(HVA_SETTINGS_KEY)) {
        const QJsonObject account = settings.value(HVA_SETTINGS_KEY).toObject();
        QJsonObject stored;
        if (account.contains(ACTIVE_KEY))
            stored.insert(ACTIVE_KEY, account.value(ACTIVE_KEY));
        settings.insert(HVA_SETTINGS_KEY, stored);
    }
    // Must come before the write, which would otherwise replace a file that could not be read; if
    // the move fails, nothing is written.
    const Result<void> movedAside = moveUnreadableFileAside();
    if (!movedAside.ok)
        return movedAside;
    // The active account id is in it: the owner's eyes only.
    return JsonEditor::saveOwnerOnlyJsonFile(m_settingsFile, settings);
}

Result<void> SettingsManager::moveUnreadableFileAside()
{
    if (!m_unreadableFile)
        return valueResult();
    if (!QFileInfo::exists(m_settingsFile)) {
        m_unreadableFile = false;
        return valueResult();
    }
    // Takes the first free name, so earlier copies survive: .corrupt, then .corrupt.1, then
    // .corrupt.2.
    QString target = m_settingsFile + QStringLiteral(".corrupt");
    for (int suffix = 1; QFileInfo::exists(target); ++suffix)
        target = m_settingsFile + QStringLiteral(".corrupt.") + QString::number(suffix);
    // The flag stays set on failure, so each later save tries the move again before it may write.
    if (!QFile::rename(m_settingsFile, target)) {
        const QString message = QStringLiteral("Unable to move unreadable settings file aside: ") + m_settingsFile;
        qCritical().noquote() << message;
        return errorResult(message);
    }
    qWarning() << "Moved unreadable settings file" << m_settingsFile << "to" << target;
    m_unreadableFile = false;
    return valueResult();
}

// Works on the caller's copy and returns true when it took a password out, so the caller knows to
// put the copy back. Called with m_mutex held.
bool SettingsManager::moveProxyPasswordToKeychain(QJsonObject& settings)
{
    QJsonObject proxy = settings.value(PROXY_KEY).toObject();
    QJsonObject auth = proxy.value(AUTH_KEY).toObject();
    if (!auth.contains(PASSWORD_KEY))
        return false;
    const QString password = auth.value(PASSWORD_KEY).toString();
    // With nothing cached the read gives an empty text, so a non-empty password is written even if
    // the keychain already holds the same one.
    if (password != m_keychain->readCachedOrFetch(KEYCHAIN_PROXY_KEY)) {
        qDebug() << "Storing proxy password in keychain";
        m_keychain->requestWrite(KEYCHAIN_PROXY_KEY, password);
    }
    auth.remove(PASSWORD_KEY);
    proxy.insert(AUTH_KEY, auth);
    settings.insert(PROXY_KEY, proxy);
    return true;
}

Result<QJsonObject> SettingsManager::loadSettings()
{
    SelfSettings old;
    SelfSettings current;
    Result<QJsonObject> loaded = errorResult(QString());
    {
        QMutexLocker lock(&m_mutex);
        loaded = JsonEditor::loadJsonFile(m_settingsFile);
        if (!loaded.ok) {
            qInfo() << "Failed to load Ambrel settings:" << loaded.error;
            // m_settings stays as it was, and the next save first moves this file aside.
            m_unreadableFile = true;
            return loaded;
        }
        m_unreadableFile = false;
        old = m_settings;
        QJsonObject settings = loaded.value;
        m_settings.setSettings(settings);
        const bool migrated = migrateSettings(settings);
        // A password found in the file (an older version, or edited by hand)
        // moves to the keychain and out of the file.
        const bool passwordMoved = moveProxyPasswordToKeychain(settings);
        if (migrated || passwordMoved) {
            m_settings.setSettings(settings);
            // saveSettings() is called directly, since runChange would lock m_mutex again.
            const Result<void> saved = saveSettings();
            if (!saved.ok)
                qWarning().noquote() << "Failed to save migrated Ambrel settings:" << saved.error;
        }
        current = m_settings;
    }
    // Receivers are told only when the loaded settings differ, so a reload of the same content
    // stays silent.
    if (current != old)
        emit settingsChanged(old, current, QPrivateSignal());
    return loaded;
}

bool SettingsManager::migrateSettings(QJsonObject& settings)
{
    bool changed = false;
    if (settings.contains(OBSOLETE_HVA_SETTINGS_KEY)) {
        settings.remove(OBSOLETE_HVA_SETTINGS_KEY);
        changed = true;
    }
    // An existing object of the new form is kept as it is. This also ends the migration: once the
    // object inserted below is saved, the next load stops here.
    if (settings.contains(SHELL_SCRIPTS_KEY))
        return changed;

    const bool hasOldLocation = settings.contains(OBSOLETE_SHELL_SCRIPTS_LOCATION_KEY);
    QJsonObject shellScripts;
    // {"shell_scripts_location": "/x"} becomes {"shell_scripts": {"location": "/x", "enabled":
    // true}}. Without an old location, scripts are enabled only when there is a default folder.
    if (hasOldLocation)
        shellScripts.insert(QStringLiteral("location"), settings.value(OBSOLETE_SHELL_SCRIPTS_LOCATION_KEY));
    const bool hasDefaultFolder = m_defaultShellScriptsFolder().has_value();
    shellScripts.insert(QStringLiteral("enabled"), hasDefaultFolder || hasOldLocation);
    settings.insert(SHELL_SCRIPTS_KEY, shellScripts);
    settings.remove(OBSOLETE_SHELL_SCRIPTS_LOCATION_KEY);
    return true;
}

QJsonObject SettingsManager::getSettingsJson() const
{
    QMutexLocker lock(&m_mutex);
    QJsonObject view = m_settings.toJson();
    QJsonObject account = view.value(HVA_SETTINGS_KEY).toObject();
    // With no active account chosen, the view shows the first account's "sub"; the live settings
    // are not changed by this.
    if (account.value(ACTIVE_KEY).toString().isEmpty() && !m_accounts.isEmpty())
        account.insert(ACTIVE_KEY, m_accounts.first().toObject().value(QStringLiteral("sub")).toString());
    account.insert(QStringLiteral("accounts"), m_accounts);
    view.insert(HVA_SETTINGS_KEY, account);

    QString installLocation = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (OS::isLinux)
        installLocation.replace(QStandardPaths::writableLocation(QStandardPaths::HomeLocation), QStringLiteral("~"));
    const std::optional<QString> scriptsFolder = m_defaultShellScriptsFolder();
    view.insert(QStringLiteral("defaults"),
        QJsonObject {
            { QStringLiteral("autostart"), true },
            { QStringLiteral("install_ambrel_automatically"), true },
            { QStringLiteral("install_location"), installLocation },
            { QStringLiteral("shell_scripts_default_location"),
                scriptsFolder.has_value() ? QJsonValue(*scriptsFolder) : QJsonValue(QJsonValue::Null) },
        });
    const QString location = m_settings.getApplicationInstallDirectory();
    // Released here because getShellLinksFolderOrDefault takes the lock itself, and the folder
    // checks need only the copied values.
    lock.unlock();
    // Settings say why tools cannot be installed to or started from the
    // location, and why no launch script is written.
    putProblem(view, INSTALL_LOCATION_PROBLEM_KEY, FolderTrust::checkInstallLocation(location));
    const std::optional<QString> scripts = getShellLinksFolderOrDefault();
    putProblem(view, SHELL_SCRIPTS_PROBLEM_KEY, scripts.has_value() ? LaunchScriptsFolder::check(*scripts) : valueResult());
    return view;
}

QString SettingsManager::getProxyPassword()
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_settings.getProxyUsername().isEmpty())
            return QString();
    }
    // The lock is already released. A first call may return an empty text while the keychain is
    // still being read; a later one can get the cached value.
    return m_keychain->readCachedOrFetch(KEYCHAIN_PROXY_KEY);
}

void SettingsManager::resetProxyPassword() { m_keychain->requestReset(KEYCHAIN_PROXY_KEY); }

void SettingsManager::fetchProxyPassword() { m_keychain->requestFetch(KEYCHAIN_PROXY_KEY); }

std::optional<QString> SettingsManager::getShellLinksFolderOrDefault() const
{
    QMutexLocker lock(&m_mutex);
    if (!m_settings.getShellLinksEnabled())
        return std::nullopt;
    const std::optional<QString> configured = m_settings.getShellLinksFolder();
    if (configured.has_value())
        return configured;
    return m_defaultShellScriptsFolder();
}

void SettingsManager::setHVAccountsFromKeychain(const QJsonArray& accounts)
{
    QMutexLocker lock(&m_mutex);
    // Kept in memory for getSettingsJson; nothing is saved and no signal is sent.
    m_accounts = accounts;
}

QString SettingsManager::fileBesideSettings(const QString& name) const { return QFileInfo(m_settingsFile).absoluteDir().filePath(name); }

bool SettingsManager::isFileWatcherAllowed() const { return false; }

void SettingsManager::watchSettingsFileForChanges()
{
    if (!isFileWatcherAllowed())
        return;
    auto* watcher = new QFileSystemWatcher(QStringList { m_settingsFile }, this);
    connect(watcher, &QFileSystemWatcher::fileChanged, this, &SettingsManager::onSettingsFileChange);
    m_watcher = watcher;
}

void SettingsManager::onSettingsFileChange(const QString& path)
{
    if (path != m_settingsFile)
        return;
    // QFileSystemWatcher stops watching a file that was removed or replaced, so the path is added
    // again.
    if (m_watcher.has_value())
        (*m_watcher)->addPath(path);
    qInfo() << "Settings file changed";
    // An unreadable file is logged and keeps the settings read before.
    (void)loadSettings();
}
