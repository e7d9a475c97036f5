#pragma once

#include "support/ManagerWorld.h"

#include "feeds/Capabilities.h"
#include "manager/UpdateManager.h"
#include "manager/UpdateManagerLocalApplicationsFilter.h"

#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <memory>

// The manager world with the program's self-update manager over it: its
// quit only counts, its statuses are recorded, and detached starts leave
// their captured output in a private logs folder.
class SelfUpdateWorld {
public:
    SelfUpdateWorld();
    ~SelfUpdateWorld();

    // Starts the world and makes the self-update manager.
    Result<void> start();
    // Serves packages of the program's builds (the publisher's demo chain)
    // and lists them in the public feed beside the entries of base (the demo
    // tools when base is empty).
    QList<RemoteFeedItem> publishSelfBuilds(const QStringList& builds, const QJsonObject& base = QJsonObject());
    // Publishes two builds newer than the program and waits for the offer.
    bool offerNewerBuild(const QJsonObject& base = QJsonObject());

    // Waits until every worker thread has ended and the world is idle.
    bool waitForWorkers();
    // ... and the running flag is down again.
    bool waitForRunEnd();
    bool requested(const QString& path) const;
    QList<QJsonObject> statuses() const;
    // What the first detached start printed.
    QString capturedOutput() const;
    QString selfBuildDir(const QString& build) const;

    static const QString NEWER;
    static const QString NEWER_PACKAGE;

    QTemporaryDir logs;
    ManagerWorld world;
    Capabilities capabilities { QMap<QString, QVariant> { { "os", "linux" }, { "cpu_arch", "x64" } } };
    std::unique_ptr<UpdateManagerLocalApplicationsFilter> decider;
    std::unique_ptr<UpdateManager> manager;
    std::atomic<int> quits { 0 };

private:
    const QString m_previousLogs;
    mutable QMutex m_statusMutex;
    QList<QJsonObject> m_statuses;
};
