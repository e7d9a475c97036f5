#pragma once

#include "foundation/Result.h"
#include "page/PageContext.h"
#include "page/PageModelChanges.h"

#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>

// The native end of the page API. Page requests arrive through apiCall and
// go to the handler of their method (PageMethods), which answers at once on
// the main thread; page events leave through apiSignal, held back (the
// latest of each name) until the page has reported that it is ready.
class SelfApi : public QObject {
    Q_OBJECT
public:
    // The managers whose work the page asks for and follows.
    struct Managers {
        ToolManagement* tools = nullptr;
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
    // The browser host has answered a request of the page; the first
    // answer of the run raises pageAnswered. Main thread only.
    void requestAnswered();
    // The page configuration.
    QJsonObject config() const;
    // One event as the page receives it: the compact JSON of data with the
    // member "signal" set to name. The model's event carries the text the
    // model made, and only what changed since the one before (the whole
    // list first, and again after the page loaded anew); main thread only,
    // for an event that goes to the page.
    QByteArray signalText(const QString& name, const QJsonObject& data);

    // Dispatches one page request by its "method" member.
    Result<QString> apiCall(const QJsonObject& request);
    // The page's way in: the same, answered through answer on the main
    // thread: at once, or, for a request that hands something to the
    // desktop to open (which waits a moment to learn whether the desktop
    // had a program for it), from a worker once that is known. Until the
    // user has accepted the agreement, it refuses every request but those
    // the page needs to draw itself and ask for that consent, whatever the
    // page sends. Called on the main thread.
    using Answer = std::function<void(const Result<QString>&)>;
    void apiCall(const QJsonObject& request, const Answer& answer);

    // Called by the browser host after a failed request; only snapshot
    // builds show it.
    void notifyOnHandleApiError(const QString& message);
    void notifyOnHandleApiError(const QString& message, bool snapshotBuild);

signals:
    void apiSignal(const QString& name, const QJsonObject& args);
    void errorNotify(const QString& error);
    // Once a run: the page has its first answer, and what its start does not
    // need may begin.
    void pageAnswered();

private:
    // Every binding runs on this object's (the main) thread; sources that
    // emit on workers are delivered queued.
    void bindWindowEvents();
    void bindSettingsEvents();
    void bindToolEvents();
    void bindAccountEvents();
    // Whether the method may run now: before the user's consent only a few
    // may.
    bool consentAllows(const QString& method);

    std::atomic<bool> m_isReady { false };
    // Main thread only.
    bool m_consentGiven = false;
    bool m_pageAnswered = false;
    QMutex m_signalsMutex;
    QJsonObject m_pendingSignals;

    // What the page's methods work with.
    const PageContext m_page;
    // What the page holds of the model's event (main thread only).
    PageModelChanges m_sentModel;
};
