/*
 * Only the constructor is written here; moc generates the signal bodies.
 */
#include "model/UIApiConnector.h"

#include "feeds/RemoteFeedItem.h"

UIApiConnector::UIApiConnector(QObject* parent)
    : QObject(parent)
{
}
