#pragma once

#include "foundation/Notifications.h"

#include <QObject>

#include <functional>

// The one Notifications object components hold. Forwards every call to the
// host chosen late in start-up, always on the proxy's (main) thread.
class NotificationsProxy : public QObject, public Notifications {
    Q_OBJECT
public:
    explicit NotificationsProxy(QObject* parent = nullptr);

    void setHost(Notifications* host);

    void showInfoMessage(const QString& text) override;
    void showErrorMessage(const QString& text) override;
    void showWindow() override;

private:
    void forward(const std::function<void(Notifications*)>& call);

    Notifications* m_host = nullptr;
};
