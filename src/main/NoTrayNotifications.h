#pragma once

#include "foundation/Notifications.h"

#include <QObject>

class MainWindow;

// The notification host of a desktop without a system tray: messages are
// modal message boxes, and the window shows at its default place.
class NoTrayNotifications : public QObject, public Notifications {
    Q_OBJECT
public:
    NoTrayNotifications(MainWindow* mainWindow, QObject* parent);

    // Performed on the main thread; a call from another thread is queued there
    // and returns at once, without waiting for the box to close.
    void showInfoMessage(const QString& text) override;
    void showErrorMessage(const QString& text) override;
    void showWindow() override;

private:
    MainWindow* m_mainWindow;
};
