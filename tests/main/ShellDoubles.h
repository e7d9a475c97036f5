#pragma once

#include "MainWindow.h"
#include "SettingsMenu.h"
#include "desktop/OSIntegrationManagerLinux.h"
#include "desktop/SettingsSeams.h"
#include "foundation/Notifications.h"
#include "foundation/ProgressManager.h"
#include "foundation/Result.h"
#include "foundation/SettingsManager.h"
#include "model/UIApiConnector.h"
#include "support/EmptyToolManagement.h"

#include <QApplication>
#include <QDir>
#include <QStringList>

// The window as the tray and the hosts drive it: records each request; a
// show and a hide report themselves as the real window does.
class RecordingWindow : public MainWindow {
public:
    RecordingWindow()
        : MainWindow(qApp, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, true)
    {
    }
    void showWindowNearLocation(const std::function<std::optional<QRect>()>& rectFn) override
    {
        requests << QStringLiteral("near");
        lastPlace = rectFn();
        emit onWindowShown();
    }
    void showWindowAtDefaultLocation() override
    {
        requests << QStringLiteral("default");
        emit onWindowShown();
    }
    void hideWindow() override
    {
        requests << QStringLiteral("hide");
        emit onWindowHidden();
    }

    QStringList requests;
    std::optional<QRect> lastPlace;
};

// The tool manager as the shell sees it: an update count, the model-rebuilt
// signal and the refresh requests.
class ShellToolManagement : public EmptyToolManagement {
public:
    int getUpdatesCount() override { return updates; }
    void scheduleApplicationsListRefresh(ModelUpdateReason reason) override { refreshes << reason; }
    void rebuilt() { emit refreshApplicationsList(QJsonObject()); }

    int updates = 0;
    QList<ModelUpdateReason> refreshes;
};

class RecordingNotifications : public Notifications {
public:
    void showInfoMessage(const QString& text) override { messages << QStringLiteral("info: ") + text; }
    void showErrorMessage(const QString& text) override { messages << QStringLiteral("error: ") + text; }
    void showWindow() override { messages << QStringLiteral("window"); }

    QStringList messages;
};

// Opening files fails, as with no file manager at all.
class FailingFileOpener : public OSIntegrationManagerLinux {
public:
    FailingFileOpener()
        : OSIntegrationManagerLinux(nullptr, QString())
    {
    }
    Result<void> openFile(const QString& path) override
    {
        opened << path;
        return errorResult(QStringLiteral("No file manager"));
    }
    QString getFileManagerName() override { return QStringLiteral("Dolphin"); }

    QStringList opened;
};

// The settings menu among the doubles it talks to, with the recording window
// that a tray icon or host would drive; settings in a file of the home.
struct MenuWorld {
    explicit MenuWorld(const QString& settingsFile)
        : settings(QDir::home().filePath(settingsFile), nullptr, desktopSettingsSeams())
        , progress(nullptr, 1000)
        , menu(nullptr, nullptr, &fileOpener, &manager, &notifications, QString(), false, &settings, nullptr, &connector, qApp)
    {
    }

    SettingsManager settings;
    ProgressManager progress;
    UIApiConnector connector { nullptr };
    ShellToolManagement manager;
    RecordingNotifications notifications;
    FailingFileOpener fileOpener;
    RecordingWindow window;
    SettingsMenu menu;
};
