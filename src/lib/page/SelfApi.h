#pragma once

#include "foundation/Result.h"

#include <QHash>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>

class ApplicationManager;
class DriftelManager;
class HVAccount;
class HVPrivacyPolicy;
class OSIntegrationManager;
class ProgressManager;
class ProjectsManager;
class SettingsManager;
class StatisticsManager;
class UIApiConnector;
class UpdateManager;

// The native end of the page API. Page requests arrive through apiCall and
// are answered at once on the main thread; page events leave through
// apiSignal, held back (the latest of each name) until the page has
// reported that it is ready.
class SelfApi : public QObject {
    Q_OBJECT
public:
    // The managers whose work the page asks for and follows.
    struct Managers {
        ApplicationManager* applications = nullptr;
        UpdateManager* selfUpdate = nullptr;
        DriftelManager* driftel = nullptr;
        ProjectsManager* projects = nullptr;
        ProgressManager* progress = nullptr;
    };
    // The user's account, the privacy policy it agreed to and the statistics
    // that agreement allows.
    struct Account {
        HVAccount* account = nullptr;
        HVPrivacyPolicy* privacyPolicy = nullptr;
        StatisticsManager* statistics = nullptr;
    };

    SelfApi(const Managers& managers, const Account& account, SettingsManager* settingsManager, OSIntegrationManager* osIntegration,
        UIApiConnector* connector, QObject* parent);

    // Raises one page event; from any thread.
    void apiSignalInternal(const QString& name, const QJsonObject& data);
    // The page has loaded: releases the held-back events, in name order.
    void apiReady();
    // The page configuration.
    QJsonObject config() const;
    // One event as the page receives it: the compact JSON of data with the
    // member "signal" set to name. The model's text is the one it made.
    QByteArray signalText(const QString& name, const QJsonObject& data) const;

    // Dispatches one page request by its "method" member.
    Result<QString> apiCall(const QJsonObject& request);
    // One operation of the dispatcher.
    using Method = std::function<Result<QString>(SelfApi&, const QJsonObject&)>;
    // The page's way in: the same, answered through answer on the main
    // thread: at once, or, for a request that hands something to the
    // desktop to open (which waits a moment to learn whether the desktop
    // had a program for it), from a worker once that is known. Until the
    // user has accepted the agreement, it refuses every request but those
    // the page needs to draw itself and ask for that consent, whatever the
    // page sends. Called on the main thread.
    using Answer = std::function<void(const Result<QString>&)>;
    void apiCall(const QJsonObject& request, const Answer& answer);
    // Whether a request is one that hands something to the desktop to open.
    static bool opensOnDesktop(const QJsonObject& request);

    void markProjectFavorite(const QJsonObject& project, const bool& value);
    void markProjectHidden(const QJsonObject& project, const bool& value);
    void setDefaultOpenItem(const QJsonObject& project, const QJsonObject& item);
    void removeDefaultOpenItem(const QJsonObject& project);
    void hvPrivacyPolicyAccepted(bool accepted, bool statistics);
    void openEventLog();
    // Called by the browser host after a failed request; only snapshot
    // builds show it.
    void notifyOnHandleApiError(const QString& message);
    void notifyOnHandleApiError(const QString& message, bool snapshotBuild);

signals:
    void apiSignal(const QString& name, const QJsonObject& args);
    void errorNotify(const QString& error);

private:
    void bindEvents();
    // The dispatcher's operations by method name.
    static const QHash<QString, Method>& methods();
    // Whether the request may run now: before the user's consent only a
    // few may.
    bool consentAllows(const QJsonObject& request);
    Result<void> saveInstallLocation(const QString& location);
    // Records the acceptance of the tool's agreement, then installs as installApplication does.
    void acceptLicenseAgreementAndInstall(const QJsonObject& request);
    Result<void> openLink(const QString& link);
    Result<void> showDirectory(const QString& path);

    std::atomic<bool> m_isReady { false };
    // Main thread only.
    bool m_consentGiven = false;
    QMutex m_signalsMutex;
    QJsonObject m_pendingSignals;

    ApplicationManager* const m_applicationManager;
    HVAccount* const m_account;
    HVPrivacyPolicy* const m_privacyPolicy;
    ProjectsManager* const m_projectsManager;
    OSIntegrationManager* const m_osIntegration;
    ProgressManager* const m_progressManager;
    UpdateManager* const m_updateManager;
    DriftelManager* const m_driftelManager;
    StatisticsManager* const m_statistics;
    SettingsManager* const m_settingsManager;
    UIApiConnector* const m_connector;
};
