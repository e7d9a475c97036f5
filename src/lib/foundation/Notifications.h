#pragma once

#include <QString>

// Shows messages to the user and brings up the main window. Implemented by
// the proxy that every component holds and by the hosts of the shell.
class Notifications {
public:
    virtual ~Notifications() = default;
    virtual void showInfoMessage(const QString& text) = 0;
    virtual void showErrorMessage(const QString& text) = 0;
    virtual void showWindow() = 0;

    // Title of balloons, desktop notifications and message boxes.
    static QString getDefaultTitle();
};
