/*
 * Makes the types known to Qt by name. For a queued connection Qt looks up each argument type by
 * the text in the signal's signature, and a name it cannot find means that the call is not
 * delivered.
 */
#include "manager/MetaTypes.h"

#include "feeds/RemoteFeedItem.h"
#include "foundation/ActionProgress.h"
#include "foundation/SelfSettings.h"
#include "inventory/LocalChannel.h"
#include "model/ModelUpdateReason.h"
#include "packages/PendingActionState.h"
#include "toolconfig/Project.h"
#include "toolconfig/ProjectsUpdateReason.h"

#include <QJsonObject>
#include <QList>
#include <QMetaType>

void qRegisterMetaTypes()
{
    // A list needs an entry of its own: the name "RemoteFeedItem" does not cover a signal that
    // carries "QList<RemoteFeedItem>", so both are registered below.
    qRegisterMetaType<QList<QJsonObject>>("QList<QJsonObject>");
    qRegisterMetaType<QList<Project>>("QList<Project>");
    qRegisterMetaType<SelfSettings>("SelfSettings");
    qRegisterMetaType<RemoteFeedItem>("RemoteFeedItem");
    qRegisterMetaType<LocalChannel>("LocalChannel");
    qRegisterMetaType<QList<RemoteFeedItem>>("QList<RemoteFeedItem>");
    qRegisterMetaType<PendingActionState>("PendingActionState");
    // Signals declared inside ActionProgress name the type without its class.
    qRegisterMetaType<ActionProgress::ProgressType>("ActionProgress::ProgressType");
    qRegisterMetaType<ActionProgress::ProgressType>("ProgressType");
    qRegisterMetaType<ModelUpdateReason>("ModelUpdateReason");
    qRegisterMetaType<ProjectsUpdateReason>("ProjectsUpdateReason");
}
