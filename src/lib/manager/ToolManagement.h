#pragma once

#include "foundation/Result.h"
#include "model/ModelUpdateReason.h"
#include "model/PageModelParts.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

// What the page and the shell ask of the tool manager, and the events they
// follow: the model's statuses, the checks for updates and the operations on
// one tool, which the page names by its object for the tool. ApplicationManager
// implements it; tests put a recording double in its place. Operations
// return at once and do their work on workers.
class ToolManagement : public QObject {
    Q_OBJECT
public:
    explicit ToolManagement(QObject* parent = nullptr);
    ~ToolManagement() override;

    // Fetches the feeds on a worker and builds the model again from them.
    virtual void scheduleApplicationsListRefresh(ModelUpdateReason reason) = 0;
    // The current model as the page's JSON object.
    virtual QJsonObject getApplicationStatuses() = 0;
    // For the object getApplicationStatuses returned last, its text in the
    // parts the page is sent changes by, as the model made it along with it;
    // none for any other object.
    virtual std::optional<PageModelParts> applicationStatusesParts(const QJsonObject& statuses) const = 0;
    // Local entries of the current model that have a default update.
    virtual int getUpdatesCount() = 0;

    // The id of the progress that the install reports on; the tool's row
    // shows it from the request on.
    virtual QString installApplication(const QJsonObject& tool, const QJsonObject& item) = 0;
    virtual void uninstallApplication(const QJsonObject& tool) = 0;
    // Fails at once when the tool cannot be started.
    virtual Result<void> activateApplication(const QJsonObject& tool, const QJsonObject& item) = 0;
    virtual void openProject(const QJsonObject& project, const QJsonObject& item) = 0;
    virtual void updateApplication(const QJsonObject& tool) = 0;
    virtual void updateLocalApplication(const QJsonObject& tool) = 0;
    virtual void updateAllInstalledApplications() = 0;
    virtual void rollbackApplication(const QJsonObject& tool) = 0;
    virtual void downgradeApplication(const QJsonObject& tool) = 0;
    virtual void skipDefaultUpdateItem(const QJsonObject& tool) = 0;
    virtual void renameApplication(const QJsonObject& tool, const QString& name) = 0;
    // `kind` is "local" or "manual".
    virtual void reorderTools(const QJsonArray& tools, const QString& kind) = 0;
    virtual void reorderSubitems(const QJsonObject& tool, const QJsonArray& subitems) = 0;
    // Waits for the desktop's opener to start an editor: called from a worker.
    virtual Result<void> openUserVmOptionsFile(const QJsonObject& tool) = 0;
    virtual void applySettingsModel(const QJsonObject& tool, const QJsonObject& settings) = 0;
    virtual void saveChannelSettings(const QJsonObject& tool, const QJsonObject& settings) = 0;
    // `silent` is the background run (no messages).
    virtual void purgeOldVersions(bool silent) = 0;
    // The builds the user's clean-up (purgeOldVersions(false)) would remove,
    // by name and version, for the user to confirm first.
    virtual QStringList getOldVersions() const = 0;

signals:
    // What the page shows of the tools changed (and after each check for
    // updates the user asked for, changed or not): the page's JSON object.
    void refreshApplicationsList(const QJsonObject& model);
    // The clean-up the user asked for ended: the builds it removed by name
    // and version, and the bytes that freed.
    void oldVersionsRemoved(const QStringList& builds, qint64 freedBytes);
    // A check for updates that the user asked for could not fetch the feeds:
    // what to tell the user, in plain words.
    void userRefreshFailed(const QString& message);
    // The tool's agreement must be accepted before it installs.
    void askToAcceptLicenseAgreement(const QJsonObject& tool, const QJsonObject& item);
};
