#pragma once

#include "foundation/Notifications.h"

#include <QObject>
#include <QString>

#include <functional>

// The program's messages as the chosen host shows them, where what only the
// program tells (a finished install, the outcome of a check for updates) is
// also said to a screen reader through the window. Failures are not: the page
// shows each one in its own words, and its alert says them.
class AnnouncedNotifications : public QObject, public Notifications {
    Q_OBJECT
public:
    using Say = std::function<void(const QString& text)>;

    AnnouncedNotifications(Notifications* host, Say say, QObject* parent);

    void showInfoMessage(const QString& text) override;
    void showErrorMessage(const QString& text) override;
    void showWindow() override;

private:
    Notifications* m_host;
    Say m_say;
};
