#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

// What a screen reader receives of one application on the accessibility
// bus, recorded by a listener (tests/program/screen-reader-listener.py) as a
// screen reader listens: the notifications that appear (what it says), the
// names and values that change, and where the focus goes.
class ScreenReader {
public:
    // The name the program has on the accessibility bus.
    static const QString APPLICATION;

    ScreenReader(const QString& sessionBus, const QString& display);
    ~ScreenReader();
    ScreenReader(const ScreenReader&) = delete;
    ScreenReader& operator=(const ScreenReader&) = delete;

    // Starts listening; empty once the listeners are registered, else what went wrong.
    QString start();
    // Whether the application was found on the bus before the time-out.
    bool waitForApplication(int timeoutMs);

    // Every event so far: "type", "detail1", "data" and the source's "role",
    // "name" and, for a value, its "value" range [minimum, current, maximum].
    QList<QJsonObject> events();
    // What the application said so far: the texts of its notifications, in order.
    QStringList spoken();
    // Waits until something said matches the condition.
    bool waitUntilSaid(const std::function<bool(const QString&)>& condition, int timeoutMs);
    // The focused object as a screen reader finds it in the tree: "role" and "name".
    QJsonObject focused();
    // What was received, for a failure message.
    QString diagnostics();

private:
    QList<QJsonObject> read();

    QProcess m_listener;
    QList<QJsonObject> m_received;
    QString m_errors;
};
