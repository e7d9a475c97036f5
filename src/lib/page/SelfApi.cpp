/*
 * Links the program and the page in both directions. The bind methods turn signals of the managers
 * into named JSON events, which go through apiSignalInternal(): it emits them at once or, until
 * apiReady() has emptied the backlog, stores them. signalText() then writes an event as bytes, the
 * model's as a difference. Requests pass the consent check, then a handler from the PageMethods
 * table runs, on the calling thread or on a worker. m_signalsMutex guards the backlog alone; the
 * consent, the first answer and the sent model have no lock and rely on the main thread.
 */
#include "page/SelfApi.h"

#include "account/HVAccount.h"
#include "account/HVPrivacyPolicy.h"
#include "feeds/RemoteFeedItem.h"
#include "foundation/Build.h"
#include "foundation/ProgressManager.h"
#include "foundation/SettingsManager.h"
#include "foundation/WorkerThread.h"
#include "manager/DriftelManager.h"
#include "manager/ToolManagement.h"
#include "manager/UpdateManager.h"
#include "model/UIApiConnector.h"
#include "page/PageMethods.h"
#include "page/PageRequest.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>

namespace {

// The payload of events that carry nothing: one member with an empty name
// and a null value.
QJsonObject emptyPayload() { return QJsonObject { { QString(), QJsonValue::Null } }; }

} // namespace

// The values for m_page are matched by position, so their order must follow PageContext. Its last
// one lets the page's methods raise events that are held back like the others. The bind calls come
// after it because they take their senders from m_page.
SelfApi::SelfApi(const Managers& managers, const Account& account, SettingsManager* settingsManager, OSIntegrationManager* osIntegration,
    UIApiConnector* connector, QObject* parent)
    : QObject(parent)
    , m_page { managers.tools, managers.selfUpdate, managers.driftel, managers.projects, managers.progress, account.account,
        account.privacyPolicy, account.statistics, settingsManager, osIntegration, connector,
        [this](const QString& name, const QJsonObject& data) { apiSignalInternal(name, data); } }
{
    bindWindowEvents();
    bindSettingsEvents();
    bindToolEvents();
    bindAccountEvents();
}

void SelfApi::bindWindowEvents()
{
    UIApiConnector* connector = m_page.connector;
    connect(
        connector, &UIApiConnector::onWindowHidden, this, [this] { apiSignalInternal(QStringLiteral("onWindowHidden"), emptyPayload()); });
    connect(
        connector, &UIApiConnector::onWindowShown, this, [this] { apiSignalInternal(QStringLiteral("onWindowShown"), emptyPayload()); });
    connect(m_page.progress, &ProgressManager::progressUpdate, this,
        [this](const QJsonObject& progress) { apiSignalInternal(QStringLiteral("totalProgress"), progress); });
    // The settings are read when the signal arrives, not when it is connected, so the page gets
    // their current state.
    connect(connector, &UIApiConnector::showSettingsPage, this, [this] {
        apiSignalInternal(QStringLiteral("showSettings"), { { QStringLiteral("settings"), m_page.settings->getSettingsJson() } });
    });
    connect(connector, &UIApiConnector::showUninstallFeedbackPrompt, this,
        [this](const RemoteFeedItem& item, const QJsonObject& uninstallFeedback) {
            apiSignalInternal(QStringLiteral("showUninstallFeedbackPrompt"),
                { { QStringLiteral("item"), item.toJson(false) }, { QStringLiteral("uninstallFeedback"), uninstallFeedback } });
        });
}

void SelfApi::bindSettingsEvents()
{
    SettingsManager* settings = m_page.settings;
    connect(settings, &SettingsManager::proxyCredentialsRequired, this, [this](const QString& proxyUrl) {
        apiSignalInternal(QStringLiteral("showProxyCredentialsDialog"),
            { { QStringLiteral("settings"), m_page.settings->getSettingsJson() }, { QStringLiteral("proxyUrl"), proxyUrl } });
    });
    connect(settings, &SettingsManager::modalActionProgress, this, [this](const QString& description) {
        apiSignalInternal(QStringLiteral("modalActionProgress"), { { QStringLiteral("description"), description } });
    });
    connect(settings, &SettingsManager::modalActionFinished, this,
        [this] { apiSignalInternal(QStringLiteral("modalActionFinished"), emptyPayload()); });
    // Here the settings are the payload itself, not a member "settings" as in showSettings;
    // signalText() therefore puts "signal" among the settings' own keys.
    connect(settings, &SettingsManager::settingsChanged, this,
        [this] { apiSignalInternal(QStringLiteral("settingsChanged"), m_page.settings->getSettingsJson()); });
}

void SelfApi::bindToolEvents()
{
    connect(m_page.selfUpdate, &UpdateManager::onStatusChange, this,
        [this](const QJsonObject& status) { apiSignalInternal(QStringLiteral("onSelfUpdateStatusChange"), status); });
    // The proposal is raised before the window is asked to show. If the page is not ready yet, the
    // event waits in the backlog while the window request goes out at once.
    connect(m_page.driftel, &DriftelManager::proposeInstallItem, this, [this](const RemoteFeedItem& item) {
        apiSignalInternal(QStringLiteral("proposeInstallItem"), { { QStringLiteral("feed_item"), item.toJson(false) } });
        emit m_page.connector->showWindow();
    });
    ToolManagement* tools = m_page.tools;
    connect(tools, &ToolManagement::refreshApplicationsList, this,
        [this](const QJsonObject& model) { apiSignalInternal(QStringLiteral("refreshApplicationsList"), model); });
    // The byte count becomes a double, which holds whole numbers exactly up to 2^53, about nine
    // million gigabytes.
    connect(tools, &ToolManagement::oldVersionsRemoved, this, [this](const QStringList& builds, qint64 freedBytes) {
        apiSignalInternal(QStringLiteral("onOldVersionsRemoved"),
            { { QStringLiteral("builds"), QJsonArray::fromStringList(builds) }, { QStringLiteral("freed_bytes"), double(freedBytes) } });
    });
    connect(tools, &ToolManagement::userRefreshFailed, this, [this](const QString& message) {
        apiSignalInternal(QStringLiteral("onFeedRefreshFailed"), { { QStringLiteral("message"), message } });
    });
    connect(tools, &ToolManagement::askToAcceptLicenseAgreement, this, [this](const QJsonObject& tool, const QJsonObject& item) {
        apiSignalInternal(
            QStringLiteral("askToAcceptLicenseAgreement"), { { QStringLiteral("tool"), tool }, { QStringLiteral("item"), item } });
    });
}

void SelfApi::bindAccountEvents()
{
    connect(m_page.account, &HVAccount::loggedIn, this, [this](bool success, const QString& message) {
        apiSignalInternal(
            QStringLiteral("hvAccountLoggedIn"), { { QStringLiteral("success"), success }, { QStringLiteral("message"), message } });
    });
    // A failed sign-in leaves under the same event name as loggedIn, with success false, so the
    // page handles one event for both. While events are held back, the later of the two replaces
    // the earlier.
    connect(m_page.account, &HVAccount::signInFailed, this, [this](const QString& message) {
        apiSignalInternal(
            QStringLiteral("hvAccountLoggedIn"), { { QStringLiteral("success"), false }, { QStringLiteral("message"), message } });
    });
}

// The first test spares the lock once the page is ready, as m_isReady never goes back to false.
// The second, under the lock, is needed because apiReady() may finish between the two: an event
// stored after its last look at the backlog would stay there until the page reports ready again.
// Such an event falls through to the emit at the end, outside the lock.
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
    // A page that reports ready holds no list of ours yet.
    m_sentModel.forget();
    // The held-back events leave outside the lock, which their receivers may
    // need. Events raised meanwhile are held back too and leave in the next
    // round, after the older ones: the page never sees an event's older
    // payload last.
    for (;;) {
        // A fresh object in each round, so that the swap leaves the backlog empty for events
        // raised while this round is being emitted.
        QJsonObject pending;
        {
            QMutexLocker locker(&m_signalsMutex);
            // The flag changes under the lock and only with an empty backlog; set any earlier, a
            // new event could overtake stored ones. When the page loads again, the backlog is
            // already empty and the call ends here, with the sent model forgotten.
            if (m_pendingSignals.isEmpty()) {
                m_isReady = true;
                return;
            }
            pending.swap(m_pendingSignals);
        }
        // QJsonObject keeps its keys in ascending order.
        for (auto it = pending.constBegin(); it != pending.constEnd(); ++it)
            emit apiSignal(it.key(), it.value().toObject());
    }
}

void SelfApi::requestAnswered()
{
    if (m_pageAnswered)
        return;
    // Set before the signal, so that a receiver that causes another answer does not raise it
    // twice.
    m_pageAnswered = true;
    emit pageAnswered();
}

QByteArray SelfApi::signalText(const QString& name, const QJsonObject& data)
{
    static const QString signalKey = QStringLiteral("signal");
    const bool model = name == QLatin1String("refreshApplicationsList");
    // Without tools, or when the model yields no parts, the event takes the general path below.
    const std::optional<PageModelParts> parts
        = model && m_page.tools != nullptr ? m_page.tools->applicationStatusesParts(data) : std::nullopt;
    // The model's text with "signal" put last, where Qt's writer (sorted
    // keys) puts it too: the model's keys, and "changes", all sort before it.
    if (parts.has_value()) {
        QByteArray text = m_sentModel.textFor(*parts);
        const QByteArray member = QJsonDocument(QJsonObject { { signalKey, name } }).toJson(QJsonDocument::Compact);
        // The closing brace is cut and the member added without its opening one: {"changes":{}}
        // becomes {"changes":{},"signal":"refreshApplicationsList"}. The comma requires that the
        // text already holds at least one member.
        text.chop(1);
        text.reserve(text.size() + member.size());
        text.append(',');
        text.append(member.constData() + 1, member.size() - 1);
        return text;
    }
    // Any other model object goes whole, and the next is whole too.
    if (model)
        m_sentModel.forget();
    QJsonObject payload = data;
    payload.insert(signalKey, name);
    return QJsonDocument(payload).toJson(QJsonDocument::Compact);
}

QJsonObject SelfApi::config() const { return PageMethods::config(m_page.osIntegration); }

// Runs the handler on the calling thread and does not ask for consent; that is done by the
// overload with an answer, which calls this one.
Result<QString> SelfApi::apiCall(const QJsonObject& request)
{
    const PageRequest pageRequest(request);
    const QString method = pageRequest.method();
    const auto handler = PageMethods::table().constFind(method);
    if (handler == PageMethods::table().constEnd())
        return errorResult(QStringLiteral("API method '%1' not found").arg(method));
    return (*handler)(m_page, pageRequest);
}

// While consent is missing, the policy is asked again at each request that needs it, so an
// acceptance counts from the next request on.
bool SelfApi::consentAllows(const QString& method)
{
    // A name the dispatcher does not know is answered as such.
    if (m_consentGiven || PageMethods::allowedBeforeConsent(method) || !PageMethods::table().contains(method))
        return true;
    // Once given, the consent holds for the rest of the run.
    m_consentGiven = m_page.privacyPolicy->isAccepted();
    if (!m_consentGiven)
        qWarning().noquote() << "Refusing the page's request" << method << "before the user agreement is accepted";
    return m_consentGiven;
}

void SelfApi::apiCall(const QJsonObject& request, const Answer& answer)
{
    const QString method = PageRequest(request).method();
    if (!consentAllows(method)) {
        answer(errorResult(QStringLiteral("Nothing is done before the user agreement is accepted.")));
        return;
    }
    if (!PageMethods::opensOnDesktop(method)) {
        answer(apiCall(request));
        return;
    }
    // The opener is watched until it ends: never on the main thread, which
    // keeps the window and the page responsive meanwhile. This object lives
    // as long as the program, so the answer can always be posted to it.
    WorkerThread::runInThread([this, request, answer] {
        // The handler itself runs on the worker here, so one that opensOnDesktop() names must not
        // rely on the main thread. The consent was checked before the thread started. Its answer
        // may arrive after those of later requests.
        const Result<QString> result = apiCall(request);
        QMetaObject::invokeMethod(
            this, [answer, result] { answer(result); }, Qt::QueuedConnection);
    });
}

void SelfApi::notifyOnHandleApiError(const QString& message) { notifyOnHandleApiError(message, Build::isSNAPSHOT); }

void SelfApi::notifyOnHandleApiError(const QString& message, bool snapshotBuild)
{
    if (snapshotBuild)
        emit errorNotify(message);
}
