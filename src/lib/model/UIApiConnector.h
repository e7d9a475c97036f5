#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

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
    // What the page's live regions and alerts now say, for the window to
    // say to assistive technology.
    void announce(const QString& text);
};
