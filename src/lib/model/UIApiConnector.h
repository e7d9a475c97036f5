#pragma once

#include <QJsonObject>
#include <QObject>

class RemoteFeedItem;

// The signal-only hub between the page API and the application shell: the
// window reports its visibility through it, and page requests reach the
// window, the settings menu and the application object through it.
class UIApiConnector : public QObject {
    Q_OBJECT
public:
    explicit UIApiConnector(QObject* parent);

signals:
    void onWindowShown();
    void onWindowHidden();
    void showWindow();
    void hideWindow();
    void showSettingsMenu();
    void showSettingsPage();
    void showUninstallFeedbackPrompt(const RemoteFeedItem& item, const QJsonObject& uninstallFeedback);
    void quit();
};
