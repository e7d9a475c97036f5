#pragma once

#include <QList>
#include <QObject>
#include <QString>

class ToolManagement;
class DPI;
class Notifications;
class OSIntegrationManager;
class QAction;
class QApplication;
class SelfApi;
class SettingsManager;
class UIApiConnector;
class UpdateManager;

// The program's menu commands in menu order, separators included: the
// settings page, the version row (copies the version to the clipboard), the
// update check, feedback, the log file and quitting. The tray icon shows them
// after its own "Open". All are disabled while the install location moves.
class SettingsMenu : public QObject {
    Q_OBJECT
public:
    // The scale handler, the update manager and the debug flag are accepted
    // and not used; the API object takes what the desktop could not open to
    // the page. An empty log file path (logging off) leaves out the log file
    // command.
    SettingsMenu(DPI* dpi, UpdateManager* updateManager, OSIntegrationManager* osIntegration, ToolManagement* applicationManager,
        Notifications* notifications, const QString& logFilePath, bool debug, SettingsManager* settingsManager, SelfApi* api,
        UIApiConnector* uiApiConnector, QApplication* app);

    QAction* getSettingsAction() const { return m_settingsAction; }
    QList<QAction*> getMainMenuActions() const { return m_mainMenuActions; }

private:
    void addSeparator(QApplication* app);
    void setAllEnabled(bool enabled);

    QAction* m_settingsAction;
    QList<QAction*> m_mainMenuActions;
};
