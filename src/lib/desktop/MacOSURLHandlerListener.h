#pragma once

#include <QObject>

class SingleApplicationInstanceController;

// Passes the URLs that macOS delivers to the running program as file-open
// events on as "url <URL>" messages, the same path a second start of the
// program takes. Installed as the application's event filter; it never
// consumes an event.
class MacOSURLHandlerListener : public QObject {
    Q_OBJECT

public:
    MacOSURLHandlerListener(SingleApplicationInstanceController* controller, QObject* parent);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SingleApplicationInstanceController* const m_controller;
};
