#include "account/StatisticsManager.h"

#include <QDebug>

const QString StatisticsManager::PATCH_SUCCEEDED_EVENT = QStringLiteral("ambrel.tool.patch.succeeded");
const QString StatisticsManager::PATCH_FAILED_EVENT = QStringLiteral("ambrel.tool.patch.failed");

StatisticsManager::StatisticsManager(QObject* parent)
    : QObject(parent)
{
}

void StatisticsManager::event_PatchResult(const QString& applicationType, bool success)
{
    recordToolEvent(success ? PATCH_SUCCEEDED_EVENT : PATCH_FAILED_EVENT, applicationType);
}

void StatisticsManager::recordToolEvent(const QString& eventId, const QString& applicationType)
{
    qDebug() << "Statistics event" << eventId << "for" << applicationType;
}
