/*
 * Builds a page API whose collaborators log calls instead of acting on them, so a test can compare
 * what the API asked for with a list of strings. A request enters through api, the API calls a
 * double, and the double adds a line to the shared CallLog and may return a fixed value. The
 * doubles hold a reference to the fixture's log, while the settings manager really works on a file
 * in the temporary folder. The constructor writes that file first, then makes the collaborators,
 * and makes the SelfApi last because it is handed plain pointers to them.
 */
#include "PageApiFixture.h"

#include "desktop/OSIntegrationManagerLinux.h"
#include "desktop/SettingsSeams.h"
#include "foundation/Constants.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>

void CallLog::add(const QString& call)
{
    // The lock spans the whole append, since a double may be called on a worker while the test's
    // own thread reads the list.
    QMutexLocker locker(&m_mutex);
    m_calls.append(call);
}

QStringList CallLog::calls() const
{
    // The list is copied out under the lock, so the caller compares a stable copy even if more
    // calls arrive meanwhile.
    QMutexLocker locker(&m_mutex);
    return m_calls;
}

void CallLog::clear()
{
    QMutexLocker locker(&m_mutex);
    m_calls.clear();
}

// QJsonObject keeps its keys sorted and the compact form has no whitespace, so a request's {"b":
// 1, "a": 2} is logged as {"a":2,"b":1} and expected strings can be compared literally.
QString compactJson(const QJsonObject& object) { return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)); }

QString compactJson(const QJsonArray& array) { return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)); }

namespace {

// Arguments are joined by one space and not escaped, and an empty argument keeps its separator:
// "", "" and "{}" given to event become "event(  {})" with two spaces. Without arguments the
// result is "name()".
QString call(const char* name, const QStringList& arguments = {})
{
    return QLatin1String(name) + QLatin1Char('(') + arguments.join(QLatin1Char(' ')) + QLatin1Char(')');
}

QString text(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

class RecordingToolManagement : public ToolManagement {
public:
    explicit RecordingToolManagement(CallLog& log)
        : m_log(log)
    {
    }

    void scheduleApplicationsListRefresh(ModelUpdateReason reason) override
    {
        // The reason is logged as a number, so expected strings depend on the enumerator's value:
        // an updateFeed request must give scheduleApplicationsListRefresh(6).
        m_log.add(call("scheduleApplicationsListRefresh", { QString::number(reason) }));
    }
    QJsonObject getApplicationStatuses() override
    {
        m_log.add(call("getApplicationStatuses"));
        return { { QStringLiteral("local"), QJsonArray { QStringLiteral("x") } } };
    }
    // Neither this nor getUpdatesCount logs, so calls to them do not show among the calls a test
    // expects.
    std::optional<PageModelParts> applicationStatusesParts(const QJsonObject&) const override { return std::nullopt; }
    int getUpdatesCount() override { return 0; }
    QString installApplication(const QJsonObject& tool, const QJsonObject& item) override
    {
        m_log.add(call("installApplication", { compactJson(tool), compactJson(item) }));
        // An id other than "" lets a test see that it is not passed on as the answer to an install
        // request.
        return QStringLiteral("active-progress-7");
    }
    void uninstallApplication(const QJsonObject& tool) override { m_log.add(call("uninstallApplication", { compactJson(tool) })); }
    Result<void> activateApplication(const QJsonObject& tool, const QJsonObject& item) override
    {
        m_log.add(call("activateApplication", { compactJson(tool), compactJson(item) }));
        return valueResult();
    }
    void openProject(const QJsonObject& project, const QJsonObject& item) override
    {
        m_log.add(call("openProject", { compactJson(project), compactJson(item) }));
    }
    void updateApplication(const QJsonObject& tool) override { m_log.add(call("updateApplication", { compactJson(tool) })); }
    void updateLocalApplication(const QJsonObject& tool) override { m_log.add(call("updateLocalApplication", { compactJson(tool) })); }
    void updateAllInstalledApplications() override { m_log.add(call("updateAllInstalledApplications")); }
    void rollbackApplication(const QJsonObject& tool) override { m_log.add(call("rollbackApplication", { compactJson(tool) })); }
    void downgradeApplication(const QJsonObject& tool) override { m_log.add(call("downgradeApplication", { compactJson(tool) })); }
    void skipDefaultUpdateItem(const QJsonObject& tool) override { m_log.add(call("skipDefaultUpdateItem", { compactJson(tool) })); }
    void renameApplication(const QJsonObject& tool, const QString& name) override
    {
        // The quotes make an empty name visible: renameApplication({} "").
        m_log.add(call("renameApplication", { compactJson(tool), QLatin1Char('"') + name + QLatin1Char('"') }));
    }
    void reorderTools(const QJsonArray& tools, const QString& kind) override
    {
        m_log.add(call("reorderTools", { compactJson(tools), kind }));
    }
    void reorderSubitems(const QJsonObject& tool, const QJsonArray& subitems) override
    {
        m_log.add(call("reorderSubitems", { compactJson(tool), compactJson(subitems) }));
    }
    Result<void> openUserVmOptionsFile(const QJsonObject& tool) override
    {
        m_log.add(call("openUserVmOptionsFile", { compactJson(tool) }));
        return valueResult();
    }
    void applySettingsModel(const QJsonObject& tool, const QJsonObject& settings) override
    {
        m_log.add(call("applySettingsModel", { compactJson(tool), compactJson(settings) }));
    }
    void saveChannelSettings(const QJsonObject& tool, const QJsonObject& settings) override
    {
        m_log.add(call("saveChannelSettings", { compactJson(tool), compactJson(settings) }));
    }
    void purgeOldVersions(bool silent) override { m_log.add(call("purgeOldVersions", { text(silent) })); }
    QStringList getOldVersions() const override
    {
        // A const method can still log, because the constness of the double does not extend to the
        // object its reference names.
        m_log.add(call("getOldVersions"));
        return { QStringLiteral("Demo IDE 2025.3 build 253.4100.12") };
    }

private:
    CallLog& m_log;
};

class RecordingUpdateManager : public UpdateManager {
public:
    // The base gets a null collaborator, so a method inherited without an override would run the
    // base's own code on it.
    explicit RecordingUpdateManager(CallLog& log)
        : UpdateManager(nullptr)
        , m_log(log)
    {
    }

    QJsonObject getStatus() override
    {
        m_log.add(call("getStatus"));
        return { { QStringLiteral("updateRunning"), true } };
    }
    void update(bool silent) override { m_log.add(call("update", { text(silent) })); }

private:
    CallLog& m_log;
};

class RecordingDriftelManager : public DriftelManager {
public:
    explicit RecordingDriftelManager(CallLog& log)
        : DriftelManager(nullptr, nullptr, nullptr, {}, nullptr, nullptr)
        , m_log(log)
    {
    }

    void installDriftel(const QJsonObject& tool) const override { m_log.add(call("installDriftel", { compactJson(tool) })); }

private:
    CallLog& m_log;
};

// Derives from the Linux implementation, so what is not overridden keeps its real behaviour.
// openPath is overridden, which is why opening the event log leaves a line in the log instead of
// starting a program.
class RecordingOSIntegration : public OSIntegrationManagerLinux {
public:
    explicit RecordingOSIntegration(CallLog& log)
        : OSIntegrationManagerLinux(nullptr, QString())
        , m_log(log)
    {
    }

    void openPath(const QString& path) override { m_log.add(call("openPath", { path })); }
    Result<void> openLogFile() override
    {
        m_log.add(call("openLogFile"));
        return valueResult();
    }
    QString getFileManagerName() override
    {
        m_log.add(call("getFileManagerName"));
        return QStringLiteral("Recording Files");
    }
    Result<void> openSystemProxySettings() override
    {
        m_log.add(call("openSystemProxySettings"));
        return valueResult();
    }

private:
    CallLog& m_log;
};

class RecordingProjectsManager : public ProjectsManager {
public:
    explicit RecordingProjectsManager(CallLog& log)
        : ProjectsManager({}, nullptr, nullptr, nullptr)
        , m_log(log)
    {
    }

    void forcedUpdatePrjects() override { m_log.add(call("forcedUpdatePrjects")); }

private:
    CallLog& m_log;
};

class RecordingAccount : public HVAccount {
public:
    explicit RecordingAccount(CallLog& log)
        : HVAccount(nullptr, nullptr, nullptr, QStringLiteral("userid"))
        , m_log(log)
    {
    }

    Result<void> login() override
    {
        m_log.add(call("login"));
        return valueResult();
    }
    void logout() override { m_log.add(call("logout")); }
    Result<void> switchAccount(const QString& account) override
    {
        m_log.add(call("switchAccount", { account }));
        // The worker that runs the switch drops this result, so the error does not show in the
        // request's answer; the log line is what a test can see of the call.
        return errorResult("dropped by the caller");
    }

private:
    CallLog& m_log;
};

class RecordingPrivacyPolicy : public HVPrivacyPolicy {
public:
    // Gets the real settings manager, as the inherited code works on it. The override of accept
    // only logs, so a test that needs the consent to take effect must call HVPrivacyPolicy::accept
    // by its qualified name.
    RecordingPrivacyPolicy(CallLog& log, SettingsManager* settings)
        : HVPrivacyPolicy(settings, nullptr, PRIVACY_POLICY_SETTINGS_VERSION_KEY)
        , m_log(log)
    {
    }

    void accept(bool accepted) override { m_log.add(call("accept", { text(accepted) })); }

private:
    CallLog& m_log;
};

class RecordingStatistics : public StatisticsManager {
public:
    RecordingStatistics(CallLog& log, const QString& eventLogPath)
        : m_log(log)
        , m_eventLogPath(eventLogPath)
    {
    }

    void forcedDumpHVAnalytics(bool send) const override { m_log.add(call("forcedDumpHVAnalytics", { text(send) })); }
    void event(const QString& group, const QString& eventId, const QJsonObject& data) override
    {
        m_log.add(call("event", { group, eventId, compactJson(data) }));
    }
    // Not logged, so asking for the path does not appear between the calls an openEventLog request
    // is expected to make.
    QString getEventLogPath() const override { return m_eventLogPath; }

private:
    CallLog& m_log;
    // A copy, because the constructor is given the temporary that eventLogPath() returns.
    const QString m_eventLogPath;
};

} // namespace

PageApiFixture::PageApiFixture(const QByteArray& settingsJson)
{
    QFile file(settingsFile());
    if (file.open(QIODevice::WriteOnly))
        file.write(settingsJson);
    // Closing writes out the buffered text. It has to happen before the settings manager is made
    // on the same file, which could otherwise find it empty.
    file.close();
    settings = std::make_unique<SettingsManager>(settingsFile(), nullptr, desktopSettingsSeams(&secrets));
    progress = std::make_unique<ProgressManager>(nullptr, 20);
    connector = std::make_unique<UIApiConnector>(nullptr);
    // All doubles share one log, so calls to different collaborators stand in one list in the
    // order they were made.
    applicationManager = std::make_unique<RecordingToolManagement>(log);
    updateManager = std::make_unique<RecordingUpdateManager>(log);
    driftelManager = std::make_unique<RecordingDriftelManager>(log);
    osIntegration = std::make_unique<RecordingOSIntegration>(log);
    projects = std::make_unique<RecordingProjectsManager>(log);
    account = std::make_unique<RecordingAccount>(log);
    privacyPolicy = std::make_unique<RecordingPrivacyPolicy>(log, settings.get());
    statistics = std::make_unique<RecordingStatistics>(log, eventLogPath());
    api = std::make_unique<SelfApi>(
        SelfApi::Managers { applicationManager.get(), updateManager.get(), driftelManager.get(), projects.get(), progress.get() },
        SelfApi::Account { account.get(), privacyPolicy.get(), statistics.get() }, settings.get(), osIntegration.get(), connector.get(),
        nullptr);
}

// Members go in reverse order of declaration: the API first, then the collaborators it points to,
// and the secrets, the folder and the log last. Reordering them in the class can leave an object
// with a pointer to one already destroyed.
PageApiFixture::~PageApiFixture() = default;

QString PageApiFixture::settingsFile() const { return folder.filePath(QStringLiteral(".settings.json")); }

QByteArray PageApiFixture::settingsFileBytes() const
{
    QFile file(settingsFile());
    // Read anew on each call, so a test sees what has reached the disk and not what the manager
    // holds in memory.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An unreadable file or text that is not a JSON object gives an empty object, in which every
// member is missing.
QJsonObject PageApiFixture::settingsFileJson() const { return QJsonDocument::fromJson(settingsFileBytes()).object(); }

// Only composes the path; neither the statistics folder nor the file is created here.
QString PageApiFixture::eventLogPath() const { return folder.filePath(QStringLiteral("statistics/events.log")); }
