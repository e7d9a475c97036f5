#pragma once

#include <QStringList>

#include <functional>

class CommandLine;
class HalvornProtocolHandler;
class Notifications;

// The first instance's side of a second start: a forwarded option is only
// logged, a URL goes to the protocol handler, a bare start shows the window,
// and an address the later start could not hand over is reported to the
// user, as an error message and on the page (`tellPage`).
class SecondStartMessages {
public:
    SecondStartMessages(Notifications* notifications, HalvornProtocolHandler* protocolHandler, CommandLine* commandLine,
        std::function<void(const QString&)> tellPage = {});

    void handle(const QStringList& messages) const;

private:
    void reportNotHandedOver(const QString& length) const;

    Notifications* m_notifications;
    HalvornProtocolHandler* m_protocolHandler;
    CommandLine* m_commandLine;
    std::function<void(const QString&)> m_tellPage;
};
