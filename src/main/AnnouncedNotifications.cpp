/*
 * Passes each message on to the host, and speaks informational ones first.
 */
#include "AnnouncedNotifications.h"

AnnouncedNotifications::AnnouncedNotifications(Notifications* host, Say say, QObject* parent)
    : QObject(parent)
    , m_host(host)
    , m_say(std::move(say))
{
}

void AnnouncedNotifications::showInfoMessage(const QString& text)
{
    // Called without a check, so the constructor must be given a callable function.
    m_say(text);
    m_host->showInfoMessage(text);
}

void AnnouncedNotifications::showErrorMessage(const QString& text) { m_host->showErrorMessage(text); }

void AnnouncedNotifications::showWindow() { m_host->showWindow(); }
