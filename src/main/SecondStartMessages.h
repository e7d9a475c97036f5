#pragma once

#include <QStringList>

class CommandLine;
class HalvornProtocolHandler;
class Notifications;

// The first instance's side of a second start: a forwarded option is only
// logged, a URL goes to the protocol handler, a bare start shows the window.
class SecondStartMessages {
public:
    SecondStartMessages(Notifications* notifications, HalvornProtocolHandler* protocolHandler, CommandLine* commandLine);

    void handle(const QStringList& messages) const;

private:
    Notifications* m_notifications;
    HalvornProtocolHandler* m_protocolHandler;
    CommandLine* m_commandLine;
};
