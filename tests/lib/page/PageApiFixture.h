#pragma once

#include "account/HVAccount.h"
#include "account/HVPrivacyPolicy.h"
#include "account/StatisticsManager.h"
#include "desktop/OSIntegrationManager.h"
#include "foundation/ProgressManager.h"
#include "foundation/SettingsManager.h"
#include "manager/DriftelManager.h"
#include "manager/ToolManagement.h"
#include "manager/UpdateManager.h"
#include "model/UIApiConnector.h"
#include "page/SelfApi.h"
#include "support/InMemorySecretStore.h"
#include "toolconfig/ProjectsManager.h"

#include <QJsonObject>
#include <QMutex>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// The calls that the page API made on its collaborators, as "name(arguments)"
// with objects and arrays in compact JSON; filled from any thread.
class CallLog {
public:
    void add(const QString& call);
    QStringList calls() const;
    void clear();

private:
    mutable QMutex m_mutex;
    QStringList m_calls;
};

QString compactJson(const QJsonObject& object);
QString compactJson(const QJsonArray& array);

// The page API with every collaborator a recording double, except the
// settings manager (a real one on a file in a temporary folder), the
// progress manager and the connector. Doubles of the tool manager (of its
// interface), self-update manager, single-entry feed manager, OS integration, projects,
// account, privacy policy and statistics record each call in `log`.
class PageApiFixture {
public:
    explicit PageApiFixture(const QByteArray& settingsJson = "{}");
    ~PageApiFixture();

    QString settingsFile() const;
    QByteArray settingsFileBytes() const;
    QJsonObject settingsFileJson() const;
    // Where the statistics double keeps its event log.
    QString eventLogPath() const;

    CallLog log;
    QTemporaryDir folder;
    InMemorySecretStore secrets;
    std::unique_ptr<SettingsManager> settings;
    std::unique_ptr<ProgressManager> progress;
    std::unique_ptr<UIApiConnector> connector;
    std::unique_ptr<ToolManagement> applicationManager;
    std::unique_ptr<UpdateManager> updateManager;
    std::unique_ptr<DriftelManager> driftelManager;
    std::unique_ptr<OSIntegrationManager> osIntegration;
    std::unique_ptr<ProjectsManager> projects;
    std::unique_ptr<HVAccount> account;
    std::unique_ptr<HVPrivacyPolicy> privacyPolicy;
    std::unique_ptr<StatisticsManager> statistics;
    std::unique_ptr<SelfApi> api;
};
