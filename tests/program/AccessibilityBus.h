#pragma once

#include <QProcess>
#include <QString>

// The accessibility bus of a desktop session, on a session bus and an X
// server of the test's own: the desktop's launcher of it (which starts the
// bus and, on demand, its registry) with its settings kept in memory, and
// the status a screen reader's key turns on (org.a11y.Status).
class AccessibilityBus {
public:
    AccessibilityBus(const QString& sessionBus, const QString& display);
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    // Starts the launcher, with a screen reader on or off, and waits until
    // it answers on the session bus; empty on success, else what went wrong.
    // It leaves the bus's address on the display too (the root window's
    // "AT_SPI_BUS"), as on a desktop of the X server.
    QString start(bool screenReader);
    // Turns the screen reader on as its key does: the status's property.
    QString turnScreenReaderOn();
    // The status's ScreenReaderEnabled, as the session bus answers it.
    bool screenReaderOn();

private:
    QString call(const QStringList& arguments, QString* output = nullptr);

    QString m_sessionBus;
    QString m_display;
    QProcess m_launcher;
};
