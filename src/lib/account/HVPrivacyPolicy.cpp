/*
 * Decides whether the agreement built into the program still counts as accepted, records the
 * user's answer, and hands out two ids kept for this machine. The agreement's first line gives the
 * current version, whose major is compared with the one stored in the Java preferences.
 * Constructing a policy object copies the outcome into the program's settings; accept updates the
 * stores and then either announces the consent or asks the application to quit. The decline flag
 * belongs to the process and not to an object, so it can be read without one.
 */
#include "account/HVPrivacyPolicy.h"

#include "foundation/AtomicFile.h"
#include "foundation/Constants.h"
#include "foundation/JavaPreferences.h"
#include "foundation/OS.h"
#include "foundation/OwnModes.h"
#include "foundation/SettingsManager.h"
#include "foundation/Version.h"
#include "foundation/Win32Integration.h"

#include <QCoreApplication>
#include <QDate>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTextStream>
#include <QUuid>

#include <atomic>

// The agreement is compiled into the core library, whose resources a static
// link only keeps when something names them.
static void initAgreementResource() { Q_INIT_RESOURCE(agreement); }

const QString HVPrivacyPolicy::BUNDLED_AGREEMENT = QStringLiteral(":/eua.html");

namespace {

// Set once the user declined, for the program's end.
std::atomic<bool> declined { false };

const QString ROOT_NODE;
const QString USER_ID_KEY = QStringLiteral("user_id_on_machine");
const QString DEVICE_ID_KEY = QStringLiteral("device_id");

// Registers the resource before handing out its path, because the path cannot be opened until
// then; readers in this file therefore call this function and do not use the constant directly.
// The initialiser sits outside the namespaces since Q_INIT_RESOURCE cannot be used inside one.
QString getBundledPrivacyPolicyFileLocation()
{
    initAgreementResource();
    return HVPrivacyPolicy::BUNDLED_AGREEMENT;
}

// A file that cannot be opened and an empty first line both give version 0.
Version readVersionFrom(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return Version(QStringLiteral("0"));
    QString firstLine = QTextStream(&file).readLine();
    if (firstLine.isEmpty())
        firstLine = QStringLiteral("0");
    // A first line with 2.1 between the comment markers leaves "2.1". Each marker is matched
    // together with its inner space, so one written without that space would stay in the text.
    firstLine.remove(QStringLiteral("<!-- ")).remove(QStringLiteral(" -->"));
    return Version(firstLine.trimmed());
}

Version getActualPrivacyPolicyVersion() { return readVersionFrom(getBundledPrivacyPolicyFileLocation()); }

// A missing consent reads as "0", which ranks below any agreement whose major is 1 or more, so the
// user is asked.
QString getLastAcceptedPrivacyPolicyVersion(const QString& key)
{
    const QString stored = JavaPreferences::read(PREFERENCES_PATH, key);
    return stored.isEmpty() ? QStringLiteral("0") : stored;
}

QString newUuidText() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

QChar platformDigit()
{
    if (OS::isWindows)
        return QLatin1Char('1');
    if (OS::isMac)
        return QLatin1Char('2');
    if (OS::isLinux)
        return QLatin1Char('3');
    return QLatin1Char('0');
}

// The id stored under key in the root node, made by `make` and stored the
// first time.
QString storedId(const QString& key, const std::function<QString()>& make)
{
    // The ids are the user's own: an older build left their file open to all.
    JavaPreferences::closeToOthers(ROOT_NODE);
    // An empty value counts as missing. `make` runs only in that case, so later calls return the
    // stored id even where `make` would now produce a different one.
    const QString stored = JavaPreferences::read(ROOT_NODE, key);
    if (!stored.isEmpty())
        return stored;
    const QString id = make();
    JavaPreferences::write(ROOT_NODE, key, id);
    return id;
}

// Majors are digit runs; longer runs are larger numbers once leading zeros
// are gone, which also holds beyond the range of a machine integer.
int compareMajors(QString left, QString right)
{
    // Keeps the last digit, so "000" becomes "0" and not an empty string, and "007" compares as
    // "7".
    const auto stripZeros = [](QString& digits) {
        while (digits.size() > 1 && digits.startsWith(QLatin1Char('0')))
            digits.remove(0, 1);
    };
    stripZeros(left);
    stripZeros(right);
    // With the zeros gone, "9" ranks below "10" by length, although plain text order would put it
    // after.
    if (left.size() != right.size())
        return left.size() < right.size() ? -1 : 1;
    // For digit runs of equal length, text order and numeric order agree.
    return left.compare(right);
}

// A failure here is logged and ends just the copy: accept has already stored the consent and still
// emits accepted() afterwards.
void storeAgreementCopy(const QString& path)
{
    QFile bundled(getBundledPrivacyPolicyFileLocation());
    if (!OwnModes::makeFolders(QFileInfo(path).absolutePath()) || !bundled.open(QIODevice::ReadOnly)) {
        qWarning() << "Failed to store a copy of the accepted agreement at" << path;
        return;
    }
    const Result<void, AtomicWriteError> written = writeFileAtomically(path, bundled.readAll());
    if (!written.ok) {
        qWarning() << "Failed to store a copy of the accepted agreement at" << path << written.error.reason;
        return;
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace

QString HVPrivacyPolicy::bundledAgreementText()
{
    QFile file(getBundledPrivacyPolicyFileLocation());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

HVPrivacyPolicy::HVPrivacyPolicy(SettingsManager* settingsManager, QObject* parent, const QString& settingsKey)
    : QObject(parent)
    , m_settingsManager(settingsManager)
    , m_settingsKey(settingsKey)
{
    // Reads m_settingsKey through isAccepted, so that member must be set by now. The version
    // passed on is the built-in agreement's, even when the stored consent is older or absent.
    updateSettings(isAccepted(), getActualPrivacyPolicyVersion().toString());
}

// An accepted major of 2 against a current 10 compares as -1 and the consent lapses; 10 against
// 10, or against 9, still holds. Other parts of the version play no role.
bool HVPrivacyPolicy::consentHolds(const QString& acceptedVersion, const QString& currentVersion)
{
    return compareMajors(Version(acceptedVersion).majorVersion(), Version(currentVersion).majorVersion()) >= 0;
}

bool HVPrivacyPolicy::isAccepted() const { return isAcceptedUnder(m_settingsKey); }

bool HVPrivacyPolicy::isAcceptedUnder(const QString& settingsKey)
{
    return consentHolds(getLastAcceptedPrivacyPolicyVersion(settingsKey), getActualPrivacyPolicyVersion().toString());
}

bool HVPrivacyPolicy::wasDeclined() { return declined.load(); }

void HVPrivacyPolicy::accept(bool accepted)
{
    if (!accepted) {
        qCritical() << "Privacy Policy not accepted! Exiting immediately";
        declined.store(true);
        updateSettings(false, QString());
        if (OS::isWindows)
            Win32Integration::deleteRegValue(
                Win32Integration::RegistryHive::CurrentUser, PRIVACY_POLICY_REGISTRY_PATH_VELMARK, PRIVACY_POLICY_REGISTRY_KEY_VELMARK);
        // Queued, so that the request that refused ends first.
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
        // Leaves before the code below, so a refusal writes no accepted version and does not emit
        // accepted().
        return;
    }
    qInfo() << "Privacy Policy accepted, storing on local machine";
    const QString version = getActualPrivacyPolicyVersion().toString();
    JavaPreferences::write(PREFERENCES_PATH, m_settingsKey, version);
    updateSettings(true, version);
    if (OS::isWindows)
        Win32Integration::writeRegValue(Win32Integration::RegistryHive::CurrentUser, PRIVACY_POLICY_REGISTRY_PATH_VELMARK,
            PRIVACY_POLICY_REGISTRY_KEY_VELMARK, version);
    storeAgreementCopy(cachedFilePath());
    // The parameter hides the signal of the same name, hence the explicit this. Emitting last lets
    // directly connected slots find the preference and the settings already updated.
    emit this->accepted();
}

QString HVPrivacyPolicy::userIdOnMachine() const { return storedId(USER_ID_KEY, newUuidText); }

// On 5 March 2024 under Linux a new id is "050324", then "3", then the 36 characters of a UUID.
// The date is that of the first call, since the stored id is returned from then on.
QString HVPrivacyPolicy::deviceId() const
{
    return storedId(
        DEVICE_ID_KEY, [] { return QDate::currentDate().toString(QStringLiteral("ddMMyy")) + platformDigit() + newUuidText(); });
}

QString HVPrivacyPolicy::cachedFilePath()
{
    if (OS::isWindows)
        return QDir::homePath() + QStringLiteral("/AppData/Roaming/Halvorn/PrivacyPolicy/Cached");
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Halvorn/PrivacyPolicy/eua.cached");
}

void HVPrivacyPolicy::updateSettings(bool accepted, const QString& version) const
{
    // The lambda copies both values, so the change does not depend on the lifetime of the caller's
    // arguments.
    m_settingsManager->updateSettings(
        [accepted, version](SelfSettings& settings) { settings.setPrivacyPolicyAccepted(accepted, version); });
}
