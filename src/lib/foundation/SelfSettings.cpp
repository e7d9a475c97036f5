/*
 * Reads and edits the settings as one JSON object, m_settings, with no typed copy beside it.
 * Getters walk a key path with valueAt, and readBool, readString and readInt put a fallback in
 * place of an absent or wrongly typed value. The setters edit through updateSettings, except
 * setProxyConfig and setSettings, which write m_settings directly. Nothing here writes a file or
 * takes a lock, so the owner of the object has to do both.
 */
#include "foundation/SelfSettings.h"

#include "foundation/JsonEditor.h"
#include "foundation/OptionalDebug.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QJsonArray>
#include <QNetworkProxy>
#include <QStandardPaths>

#include <cmath>
#include <limits>

namespace {

const QString DEFAULTS_KEY = QStringLiteral("defaults");
const QString PROXY_KEY = QStringLiteral("proxy");
const QString AUTH_KEY = QStringLiteral("auth");
// Used both as the getter's fallback and in the object a reset writes, so a missing filter and a
// reset one read alike.
const int DEFAULT_QUALITY_ORDER = 10000;

bool readBool(const QJsonValue& value, bool fallback) { return value.isBool() ? value.toBool() : fallback; }

QString readString(const QJsonValue& value) { return value.isString() ? value.toString() : QString(); }

// Only a whole JSON number inside the int range counts as an integer.
int readInt(const QJsonValue& value, int fallback)
{
    if (!value.isDouble())
        return fallback;
    const double number = value.toDouble();
    // The range is tested before the cast, because converting a double outside the int range is
    // undefined; 2.5 and 3000000000 both give the fallback.
    if (std::floor(number) != number || number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        return fallback;
    return static_cast<int>(number);
}

QString defaultInstallDirectory() { return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation); }

// Only this hash of the text is stored, so an agreement with a single changed character counts as
// not yet accepted.
QString agreementDigest(const QString& agreementText)
{
    return QString::fromLatin1(QCryptographicHash::hash(agreementText.toUtf8(), QCryptographicHash::Sha1).toHex());
}

// Gives both sides of a comparison one form: {} and {"proxy": {}} both become {"proxy": {"auth":
// {}}}, so they compare equal. The object is a copy, so the stored settings stay as they are.
QJsonObject comparable(QJsonObject object)
{
    object.remove(DEFAULTS_KEY);
    if (object.value(PROXY_KEY).toObject().isEmpty())
        object.insert(PROXY_KEY, QJsonObject { { AUTH_KEY, QJsonObject() } });
    return object;
}

QJsonObject defaultUpdateObject()
{
    return QJsonObject { { QStringLiteral("filter"),
        QJsonObject { { QStringLiteral("quality_filter"), QJsonObject { { QStringLiteral("order_value"), DEFAULT_QUALITY_ORDER } } } } } };
}

} // namespace

SelfSettings::SelfSettings(const QJsonObject& object)
    : m_settings(object)
{
}

QJsonValue SelfSettings::valueAt(const QStringList& path) const
{
    // toObject() of anything but an object is empty, and a key that is not in it gives an
    // undefined value, so a broken path ends as undefined instead of failing. An empty path gives
    // the whole document.
    QJsonValue current = m_settings;
    for (const QString& key : path)
        current = current.toObject().value(key);
    return current;
}

// The edits land in m_settings straight away; saving them is left to the caller.
void SelfSettings::updateSettings(const std::function<void(JsonEditor&)>& change)
{
    JsonEditor editor(m_settings);
    change(editor);
}

bool SelfSettings::getRunOnStartUp() const { return readBool(valueAt({ QStringLiteral("autostart") }), true); }

QString SelfSettings::getGlobalHotkey() const { return readString(valueAt({ QStringLiteral("ui"), QStringLiteral("hotkey") })); }

bool SelfSettings::getAllowAnonymousStatistics() const
{
    return readBool(valueAt({ QStringLiteral("statistics"), QStringLiteral("allow") }), false);
}

QString SelfSettings::getApplicationInstallDirectory() const
{
    const QString location = readString(valueAt({ QStringLiteral("install_location") }));
    // An empty text counts as unset, just like a missing key.
    return location.isEmpty() ? defaultInstallDirectory() : location;
}

int SelfSettings::getChannelRollbackHistoryDepth() const { return readInt(valueAt({ QStringLiteral("channel_rollback_max_history") }), 2); }

bool SelfSettings::getAutoUpdateEnabled() const
{
    return readBool(valueAt({ QStringLiteral("update"), QStringLiteral("install_automatically") }), true);
}

bool SelfSettings::getAllToolsAutoUpdateEnabled() const
{
    return readBool(valueAt({ TOOLS_KEY, UPDATE_ALL_TOOLS_AUTOMATICALLY_KEY }), false);
}

QString SelfSettings::internalUiUrl() const
{
    return readString(valueAt({ QStringLiteral("internal"), QStringLiteral("ui"), QStringLiteral("url") }));
}

std::optional<int> SelfSettings::getNetworkDownloadTimeout() const
{
    // A missing or non-integer value gives 300000, but a stored 0 or -1 is a valid integer and
    // turns the time-out off.
    const int timeout = readInt(valueAt({ QStringLiteral("network"), QStringLiteral("download_timeout") }), 300000);
    if (timeout > 0)
        return timeout;
    return std::nullopt;
}

std::optional<QString> SelfSettings::getShellLinksFolder() const
{
    const QString folder = readString(valueAt({ QStringLiteral("shell_scripts"), QStringLiteral("location") }));
    if (folder.isEmpty())
        return std::nullopt;
    return folder;
}

bool SelfSettings::getShellLinksEnabled() const
{
    return readBool(valueAt({ QStringLiteral("shell_scripts"), QStringLiteral("enabled") }), false);
}

QString SelfSettings::getProxyUsername() const { return readString(valueAt({ PROXY_KEY, AUTH_KEY, QStringLiteral("username") })); }

QString SelfSettings::getActiveHVA() const { return readString(valueAt({ HVA_SETTINGS_KEY, QStringLiteral("active") })); }

bool SelfSettings::isLicenseAgreementAccepted(const QString& agreementText) const
{
    // An absent list reads as an empty array, so nothing is accepted by default.
    return valueAt({ LICENSE_AGREEMENTS_ACCEPTED_KEY }).toArray().contains(agreementDigest(agreementText));
}

UpdateManagerFilter SelfSettings::getAmbrelUpdatesFilter() const
{
    const QStringList filter { QStringLiteral("update"), QStringLiteral("filter") };
    const int quality
        = readInt(valueAt(filter + QStringList { QStringLiteral("quality_filter"), QStringLiteral("order_value") }), DEFAULT_QUALITY_ORDER);
    const QString branchText = readString(valueAt(filter + QStringList { QStringLiteral("branch_filter"), QStringLiteral("branch") }));
    // An empty branch text is passed on as no branch at all.
    const std::optional<QString> branch = branchText.isEmpty() ? std::optional<QString>() : std::optional<QString>(branchText);
    const bool autoUpdate = getAutoUpdateEnabled();
    qInfo() << "Ambrel update filter: quality = " << quality << ", branch " << branch << ", autoupdate" << autoUpdate;
    return UpdateManagerFilter(autoUpdate, quality, branch);
}

void SelfSettings::setAutoUpdateEnabled(bool enabled)
{
    updateSettings([&](JsonEditor& editor) {
        (void)editor.insert({ QStringLiteral("update"), QStringLiteral("install_automatically") }, enabled);
    });
}

void SelfSettings::setInternalMode(bool enabled)
{
    updateSettings([&](JsonEditor& editor) { (void)editor.insert({ QStringLiteral("internal"), QStringLiteral("enabled") }, enabled); });
}

void SelfSettings::setAllowAnonymousStatistics(bool allow)
{
    updateSettings([&](JsonEditor& editor) { (void)editor.insert({ QStringLiteral("statistics"), QStringLiteral("allow") }, allow); });
}

void SelfSettings::setActiveHVA(const QString& accountId)
{
    updateSettings([&](JsonEditor& editor) { (void)editor.insert({ HVA_SETTINGS_KEY, QStringLiteral("active") }, accountId); });
}

// Drops the whole HVA_SETTINGS_KEY object, not only its "active" member.
void SelfSettings::removeActiveHVA()
{
    updateSettings([&](JsonEditor& editor) { (void)editor.remove(HVA_SETTINGS_KEY); });
}

void SelfSettings::setApplicationInstallDirectory(const QString& path)
{
    updateSettings([&](JsonEditor& editor) {
        // The default is not stored, so getApplicationInstallDirectory keeps working it out
        // afresh. The comparison is by exact text: the same folder written another way is stored.
        if (path == defaultInstallDirectory())
            (void)editor.remove(QStringLiteral("install_location"));
        else
            (void)editor.insert(QStringLiteral("install_location"), path);
    });
}

// Acceptance is recorded as the version accepted; withdrawing it removes that key rather than
// storing false.
void SelfSettings::setPrivacyPolicyAccepted(bool accepted, const QString& version)
{
    updateSettings([&](JsonEditor& editor) {
        const QStringList path { PRIVACY_POLICY_SETTINGS_KEY, PRIVACY_POLICY_SETTINGS_VERSION_KEY };
        if (accepted)
            (void)editor.insert(path, version);
        else
            (void)editor.remove(path);
    });
}

void SelfSettings::setLicenseAgreementAccepted(const QString& agreementText)
{
    const QString digest = agreementDigest(agreementText);
    updateSettings([&](JsonEditor& editor) {
        (void)editor.updateArray(LICENSE_AGREEMENTS_ACCEPTED_KEY, [&](QJsonArray& digests) { digests.append(digest); });
    });
}

void SelfSettings::setProxyConfig(const QNetworkProxy& proxy)
{
    // Starts from the stored record so that other members, "auth" among them, survive a switch of
    // proxy or its removal. The user name and password of the argument are not copied.
    QJsonObject record = m_settings.value(PROXY_KEY).toObject();
    const bool isProxy = proxy.type() != QNetworkProxy::NoProxy;
    record.insert(QStringLiteral("enabled"), isProxy);
    if (isProxy) {
        record.insert(QStringLiteral("host"), proxy.hostName());
        record.insert(QStringLiteral("port"), static_cast<int>(proxy.port()));
        qInfo() << "Using proxy" << proxy.hostName() << ":" << proxy.port();
    } else {
        record.remove(QStringLiteral("host"));
        record.remove(QStringLiteral("port"));
        qInfo() << "No proxy set";
    }
    m_settings.insert(PROXY_KEY, record);
}

// Resets chosen keys only: statistics, projects and the proxy's host, port and enabled flag stay.
// "update" is replaced as a whole, so a stored branch filter goes, and install_automatically reads
// as its default, true, again.
void SelfSettings::resetToDefaults()
{
    updateSettings([](JsonEditor& editor) {
        (void)editor.remove(QStringLiteral("ui"));
        (void)editor.remove(QStringLiteral("ordering"));
        (void)editor.remove(QStringLiteral("install_location"));
        (void)editor.insert(QStringLiteral("autostart"), true);
        (void)editor.insert({ PROXY_KEY, AUTH_KEY }, QJsonObject());
        (void)editor.insert(QStringLiteral("update"), defaultUpdateObject());
    });
}

QJsonObject SelfSettings::toJson() const { return m_settings; }

void SelfSettings::setSettings(const QJsonObject& object) { m_settings = object; }

bool SelfSettings::operator==(const SelfSettings& other) const { return comparable(m_settings) == comparable(other.m_settings); }

bool SelfSettings::operator!=(const SelfSettings& other) const { return !(*this == other); }
