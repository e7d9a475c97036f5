/*
 * Checks that the program's own types can be found by name in Qt's metatype system and can travel
 * through queued connections. One test compares the id found under each name with the id of the
 * C++ type. The other emits from a worker thread on an object that belongs to the test's thread,
 * then compares the recorded texts, their order and the thread the slots ran on. Both call
 * qRegisterMetaTypes() first, because name lookups and text-based queued connections depend on it.
 */
#include "manager/MetaTypes.h"

#include "feeds/RemoteFeedItem.h"
#include "foundation/ActionProgress.h"
#include "foundation/SelfSettings.h"
#include "inventory/LocalChannel.h"
#include "model/ModelUpdateReason.h"
#include "packages/PendingActionState.h"
#include "support/TestSupport.h"
#include "toolconfig/Project.h"
#include "toolconfig/ProjectsUpdateReason.h"

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QThread>

namespace {

// Signals and slots named by their signature texts, as older connections in
// the program do: such queued connections find argument types only by name.
class Carrier : public QObject {
    Q_OBJECT

signals:
    void settingsSent(SelfSettings settings);
    void channelSent(LocalChannel channel);
    void feedItemSent(RemoteFeedItem item);
    void modelReasonSent(ModelUpdateReason reason);
    void projectsReasonSent(ProjectsUpdateReason reason);
    void projectsSent(QList<Project> projects);
    void progressTypeSent(ActionProgress::ProgressType type);

public slots:
    void settingsReceived(SelfSettings) { record("settings"); }
    void channelReceived(LocalChannel channel) { record("channel " + channel.getChannelId()); }
    void feedItemReceived(RemoteFeedItem) { record("feed item"); }
    void modelReasonReceived(ModelUpdateReason reason) { record("model " + QString::number(reason)); }
    void projectsReasonReceived(ProjectsUpdateReason reason) { record("projects " + QString::number(reason)); }
    // value(0) gives a default Project for an empty list, so a lost payload shows up as a text
    // mismatch instead of an out-of-range access.
    void projectsReceived(QList<Project> projects) { record("project " + projects.value(0).getName()); }
    void progressTypeReceived(ActionProgress::ProgressType type) { record("progress " + QString::number(type)); }

public:
    QStringList received;
    // Latches to false: once one slot has run on another thread, later correct calls can't set it
    // back.
    bool allOnMainThread = true;

private:
    // thread() is the thread the carrier lives in, here the one running the test, so a slot called
    // directly from the worker would clear the flag.
    void record(const QString& what)
    {
        allOnMainThread = allOnMainThread && QThread::currentThread() == thread();
        received << what;
    }
};

} // namespace

TEST(MetaTypes, RegistersEveryTypeUnderItsNames)
{
    qRegisterMetaTypes();
    // ActionProgress::ProgressType is listed under its qualified and its short name, and both must
    // lead to the same id.
    const std::vector<std::pair<const char*, int>> names {
        { "QList<QJsonObject>", qMetaTypeId<QList<QJsonObject>>() },
        { "QList<Project>", qMetaTypeId<QList<Project>>() },
        { "SelfSettings", qMetaTypeId<SelfSettings>() },
        { "RemoteFeedItem", qMetaTypeId<RemoteFeedItem>() },
        { "LocalChannel", qMetaTypeId<LocalChannel>() },
        { "QList<RemoteFeedItem>", qMetaTypeId<QList<RemoteFeedItem>>() },
        { "PendingActionState", qMetaTypeId<PendingActionState>() },
        { "ActionProgress::ProgressType", qMetaTypeId<ActionProgress::ProgressType>() },
        { "ProgressType", qMetaTypeId<ActionProgress::ProgressType>() },
        { "ModelUpdateReason", qMetaTypeId<ModelUpdateReason>() },
        { "ProjectsUpdateReason", qMetaTypeId<ProjectsUpdateReason>() },
    };
    for (const auto& [name, id] : names) {
        // An unregistered name yields UnknownType, so this check tells a missing name apart from
        // one bound to the wrong type.
        EXPECT_NE(QMetaType::type(name), int(QMetaType::UnknownType)) << name;
        EXPECT_EQ(QMetaType::type(name), id) << name;
    }
}

TEST(MetaTypes, QueuedSignalsFromAWorkerReachTheMainThread)
{
    qRegisterMetaTypes();
    Carrier carrier;
    const std::vector<std::pair<const char*, const char*>> connections {
        { SIGNAL(settingsSent(SelfSettings)), SLOT(settingsReceived(SelfSettings)) },
        { SIGNAL(channelSent(LocalChannel)), SLOT(channelReceived(LocalChannel)) },
        { SIGNAL(feedItemSent(RemoteFeedItem)), SLOT(feedItemReceived(RemoteFeedItem)) },
        { SIGNAL(modelReasonSent(ModelUpdateReason)), SLOT(modelReasonReceived(ModelUpdateReason)) },
        { SIGNAL(projectsReasonSent(ProjectsUpdateReason)), SLOT(projectsReasonReceived(ProjectsUpdateReason)) },
        { SIGNAL(projectsSent(QList<Project>)), SLOT(projectsReceived(QList<Project>)) },
        { SIGNAL(progressTypeSent(ActionProgress::ProgressType)), SLOT(progressTypeReceived(ActionProgress::ProgressType)) },
    };
    // Qt looks up the argument types while making a queued connection, so an unknown type name
    // already fails here, before anything is emitted.
    for (const auto& [signal, slot] : connections)
        ASSERT_TRUE(QObject::connect(&carrier, signal, &carrier, slot, Qt::QueuedConnection)) << signal;

    // Each emit only copies its argument into an event for the carrier's thread, so the worker can
    // finish before a single slot has run.
    QThread* worker = QThread::create([&carrier] {
        emit carrier.settingsSent(SelfSettings());
        emit carrier.channelSent(LocalChannel(false, "/apps/x/ch-0", "x", "ch-0"));
        emit carrier.feedItemSent(RemoteFeedItem());
        emit carrier.modelReasonSent(BEFORE_DOWNLOAD);
        emit carrier.projectsReasonSent(SETTINGS_CHANGED);
        emit carrier.projectsSent({ Project("demo", "/p/demo", "~/p/demo", QString(), QDateTime()) });
        emit carrier.progressTypeSent(ActionProgress::INFERIOR);
    });
    worker->start();
    ASSERT_TRUE(worker->wait(30000));
    // A QThread must have finished before it is destroyed, hence the wait first.
    delete worker;

    // Events posted by one thread to one receiver keep their order, so the list follows the emits:
    // BEFORE_DOWNLOAD arrives fourth and is recorded by its number as "model 11".
    const QStringList expected { "settings", "channel ch-0", "feed item", "model 11", "projects 5", "project demo", "progress 2" };
    // The size test uses >= so that a surplus delivery also ends the wait; the exact comparison
    // below then rejects it.
    EXPECT_TRUE(waitUntil([&] { return carrier.received.size() >= expected.size(); }));
    EXPECT_EQ(carrier.received, expected);
    EXPECT_TRUE(carrier.allOnMainThread);
}

#include "MetaTypesTest.moc"
