#pragma once

#include "foundation/Result.h"

#include <QObject>
#include <QString>

#include <functional>

class Notifications;
class UIApiConnector;

// Hands something to the desktop to open outside the page (the tray menu's
// commands) and tells the user when nothing opened it, in the sentence the
// page would show: on the page while the window shows, else as an error
// notification. The opening runs on a worker, since an opener is watched
// until it ends.
class OpeningReport : public QObject {
    Q_OBJECT
public:
    // `tellPage` shows a sentence on the page; without it every failure
    // becomes a notification.
    OpeningReport(Notifications* notifications, UIApiConnector* connector, std::function<void(const QString&)> tellPage, QObject* parent);

    void open(const std::function<Result<void>()>& opening);

signals:
    // After each opening, on this object's thread: empty when it opened.
    void reported(const QString& sentence);

private:
    void tell(const QString& sentence);

    Notifications* m_notifications;
    std::function<void(const QString&)> m_tellPage;
    bool m_windowShown = false;
};
