#include "page/SelfApi.h"

#include "account/HVAccount.h"
#include "account/HVPrivacyPolicy.h"
#include "account/StatisticsManager.h"
#include "desktop/OSIntegrationManager.h"
#include "feeds/RemoteFeedItem.h"
#include "foundation/Build.h"
#include "foundation/OS.h"
#include "foundation/ProgressManager.h"
#include "foundation/SettingsManager.h"
#include "manager/ApplicationManager.h"
#include "manager/DriftelManager.h"
#include "manager/UpdateManager.h"
#include "model/UIApiConnector.h"
#include "toolconfig/ProjectsManager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QSysInfo>

namespace {

// The payload of events that carry nothing: one member with an empty name
// and a null value.
QJsonObject emptyPayload() { return QJsonObject { { QString(), QJsonValue::Null } }; }

} // namespace

SelfApi::SelfApi(const Managers& managers, const Account& account, SettingsManager* settingsManager, OSIntegrationManager* osIntegration,
    UIApiConnector* connector, QObject* parent)
    : QObject(parent)
    , m_applicationManager(managers.applications)
    , m_account(account.account)
    , m_privacyPolicy(account.privacyPolicy)
    , m_projectsManager(managers.projects)
    , m_osIntegration(osIntegration)
    , m_progressManager(managers.progress)
    , m_updateManager(managers.selfUpdate)
    , m_driftelManager(managers.driftel)
    , m_statistics(account.statistics)
    , m_settingsManager(settingsManager)
    , m_connector(connector)
{
    bindEvents();
}

// Every binding runs on this object's (the main) thread; sources that emit
// on workers are delivered queued.
void SelfApi::bindEvents()
{
    connect(m_connector, &UIApiConnector::onWindowHidden, this,
        [this] { apiSignalInternal(QStringLiteral("onWindowHidden"), emptyPayload()); });
    connect(
        m_connector, &UIApiConnector::onWindowShown, this, [this] { apiSignalInternal(QStringLiteral("onWindowShown"), emptyPayload()); });
    connect(m_progressManager, &ProgressManager::progressUpdate, this,
        [this](const QJsonObject& progress) { apiSignalInternal(QStringLiteral("totalProgress"), progress); });
    connect(m_connector, &UIApiConnector::showSettingsPage, this, [this] {
        apiSignalInternal(QStringLiteral("showSettings"), { { QStringLiteral("settings"), m_settingsManager->getSettingsJson() } });
    });
    connect(m_connector, &UIApiConnector::showUninstallFeedbackPrompt, this,
        [this](const RemoteFeedItem& item, const QJsonObject& uninstallFeedback) {
            apiSignalInternal(QStringLiteral("showUninstallFeedbackPrompt"),
                { { QStringLiteral("item"), item.toJson(false) }, { QStringLiteral("uninstallFeedback"), uninstallFeedback } });
        });
    connect(m_settingsManager, &SettingsManager::proxyCredentialsRequired, this, [this](const QString& proxyUrl) {
        apiSignalInternal(QStringLiteral("showProxyCredentialsDialog"),
            { { QStringLiteral("settings"), m_settingsManager->getSettingsJson() }, { QStringLiteral("proxyUrl"), proxyUrl } });
    });
    connect(m_settingsManager, &SettingsManager::modalActionProgress, this, [this](const QString& description) {
        apiSignalInternal(QStringLiteral("modalActionProgress"), { { QStringLiteral("description"), description } });
    });
    connect(m_settingsManager, &SettingsManager::modalActionFinished, this,
        [this] { apiSignalInternal(QStringLiteral("modalActionFinished"), emptyPayload()); });
    connect(m_updateManager, &UpdateManager::onStatusChange, this,
        [this](const QJsonObject& status) { apiSignalInternal(QStringLiteral("onSelfUpdateStatusChange"), status); });
    connect(m_driftelManager, &DriftelManager::proposeInstallItem, this, [this](const RemoteFeedItem& item) {
        apiSignalInternal(QStringLiteral("proposeInstallItem"), { { QStringLiteral("feed_item"), item.toJson(false) } });
        emit m_connector->showWindow();
    });
    connect(m_applicationManager, &ApplicationManager::refreshApplicationsList, this,
        [this](const QJsonObject& model) { apiSignalInternal(QStringLiteral("refreshApplicationsList"), model); });
    connect(m_applicationManager, &ApplicationManager::oldVersionsRemoved, this, [this](const QStringList& builds, qint64 freedBytes) {
        apiSignalInternal(QStringLiteral("onOldVersionsRemoved"),
            { { QStringLiteral("builds"), QJsonArray::fromStringList(builds) }, { QStringLiteral("freed_bytes"), double(freedBytes) } });
    });
    connect(m_applicationManager, &ApplicationManager::userRefreshFailed, this, [this](const QString& message) {
        apiSignalInternal(QStringLiteral("onFeedRefreshFailed"), { { QStringLiteral("message"), message } });
    });
    connect(m_applicationManager, &ApplicationManager::askToAcceptLicenseAgreement, this,
        [this](const QJsonObject& tool, const QJsonObject& item) {
            apiSignalInternal(
                QStringLiteral("askToAcceptLicenseAgreement"), { { QStringLiteral("tool"), tool }, { QStringLiteral("item"), item } });
        });
    connect(m_account, &HVAccount::loggedIn, this, [this](bool success, const QString& message) {
        apiSignalInternal(
            QStringLiteral("hvAccountLoggedIn"), { { QStringLiteral("success"), success }, { QStringLiteral("message"), message } });
    });
    connect(m_account, &HVAccount::signInFailed, this, [this](const QString& message) {
        apiSignalInternal(
            QStringLiteral("hvAccountLoggedIn"), { { QStringLiteral("success"), false }, { QStringLiteral("message"), message } });
    });
    connect(m_settingsManager, &SettingsManager::settingsChanged, this,
        [this] { apiSignalInternal(QStringLiteral("settingsChanged"), m_settingsManager->getSettingsJson()); });
}

void SelfApi::apiSignalInternal(const QString& name, const QJsonObject& data)
{
    if (m_isReady) {
        emit apiSignal(name, data);
        return;
    }
    {
        QMutexLocker locker(&m_signalsMutex);
        if (!m_isReady) {
            m_pendingSignals.insert(name, data);
            return;
        }
    }
    emit apiSignal(name, data);
}

void SelfApi::apiReady()
{
    QMutexLocker locker(&m_signalsMutex);
    m_isReady = true;
    // QJsonObject keeps its keys in ascending order.
    for (auto it = m_pendingSignals.constBegin(); it != m_pendingSignals.constEnd(); ++it)
        emit apiSignal(it.key(), it.value().toObject());
    m_pendingSignals = QJsonObject();
}

QByteArray SelfApi::signalText(const QString& name, const QJsonObject& data) const
{
    static const QString signalKey = QStringLiteral("signal");
    // The model's text as it was made, with "signal" put last, where Qt's
    // writer (sorted keys) puts it too: the model's keys all sort before it.
    const QStringList keys = data.keys();
    if (name == QLatin1String("refreshApplicationsList") && m_applicationManager != nullptr && !keys.isEmpty() && keys.last() < signalKey) {
        QByteArray text = m_applicationManager->applicationStatusesText(data);
        const QByteArray member = QJsonDocument(QJsonObject { { signalKey, name } }).toJson(QJsonDocument::Compact);
        text.chop(1);
        text.reserve(text.size() + member.size());
        text.append(',');
        text.append(member.constData() + 1, member.size() - 1);
        return text;
    }
    QJsonObject payload = data;
    payload.insert(signalKey, name);
    return QJsonDocument(payload).toJson(QJsonDocument::Compact);
}

QJsonObject SelfApi::config() const
{
    QString os;
    if (OS::isMac)
        os = QStringLiteral("macos");
    else if (OS::isLinux)
        os = QStringLiteral("linux");
    else if (OS::isWindows)
        os = QStringLiteral("windows");
    const QString humanReadableOs = QStringLiteral("OS kernel ") + QSysInfo::kernelType() + QLatin1Char(' ') + QSysInfo::kernelVersion()
        + QStringLiteral(" on ") + QSysInfo::currentCpuArchitecture();
    return QJsonObject {
        { QStringLiteral("os"), os },
        { QStringLiteral("human_readable_os"), humanReadableOs },
        { QStringLiteral("file_manager"), m_osIntegration->getFileManagerName() },
        { QStringLiteral("custom_name_max_length"), 90 },
        { QStringLiteral("shell_link_name_max_length"), 140 },
        { QStringLiteral("global_hotkey_available"), !OS::isLinuxWayland },
    };
}

void SelfApi::notifyOnHandleApiError(const QString& message) { notifyOnHandleApiError(message, Build::isSNAPSHOT); }

void SelfApi::notifyOnHandleApiError(const QString& message, bool snapshotBuild)
{
    if (snapshotBuild)
        emit errorNotify(message);
}
