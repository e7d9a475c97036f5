/*
 * Shows messages as message boxes and brings up the main window, passing each call through
 * runOnOwnThread so that widgets are touched only on this object's thread.
 */
#include "NoTrayNotifications.h"

#include "MainWindow.h"
#include "OwnThreadCall.h"

#include <QMessageBox>

NoTrayNotifications::NoTrayNotifications(MainWindow* mainWindow, QObject* parent)
    : QObject(parent)
    , m_mainWindow(mainWindow)
{
}

void NoTrayNotifications::showInfoMessage(const QString& text)
{
    // The text is captured by value because a queued call runs after the caller has returned.
    runOnOwnThread(this, [text] { QMessageBox::information(nullptr, Notifications::getDefaultTitle(), text, QMessageBox::Ok); });
}

void NoTrayNotifications::showErrorMessage(const QString& text)
{
    runOnOwnThread(this, [text] { QMessageBox::critical(nullptr, Notifications::getDefaultTitle(), text, QMessageBox::Ok); });
}

void NoTrayNotifications::showWindow()
{
    runOnOwnThread(this, [this] { m_mainWindow->showWindowAtDefaultLocation(); });
}
