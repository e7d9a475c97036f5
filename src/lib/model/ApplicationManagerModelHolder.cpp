/*
 * Collects the installed tools from one model copy, taking the local item of each entry in entry
 * order.
 */
#include "model/ApplicationManagerModelHolder.h"

#include "model/ApplicationManagerModel.h"

QList<LocalFeedItem> ApplicationManagerModelHolder::installedToolsNow()
{
    QList<LocalFeedItem> tools;
    for (const ApplicationManagerModelLocalEntry& entry : modelCopy().getLocalEntries())
        tools.append(entry.getLocalItem());
    return tools;
}
