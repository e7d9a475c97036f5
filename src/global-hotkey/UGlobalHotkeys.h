#pragma once

#include <QAbstractNativeEventFilter>
#include <QHash>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <cstdint>

#include <xcb/xcb.h>

class UKeySequence;
struct _XCBKeySymbols; // NOLINT(bugprone-reserved-identifier): xcb's own name for xcb_key_symbols_t

// One grabbed combination: the X keycode and the modifier mask (never with
// the NumLock bit).
struct UHotkeyData {
    uint8_t keyCode = 0;
    uint32_t modifiers = 0;
};

// Desktop-wide key combinations, grabbed on the X root window through the Qt
// platform plug-in's own X connection. A press of a registered combination is
// reported as activated(id). Under a platform plug-in without X11 nothing is
// grabbed and nothing is ever reported.
class UGlobalHotkeys : public QWidget, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit UGlobalHotkeys(QWidget* parent = nullptr);
    ~UGlobalHotkeys() override;

    void registerHotkey(const QString& text, size_t id = 1);
    void registerHotkey(const UKeySequence& sequence, size_t id = 1);
    void unregisterHotkey(size_t id = 1);
    void unregisterAllHotkeys();

    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;
    bool linuxEvent(xcb_generic_event_t* event);

signals:
    void activated(size_t id);

private:
    void grab(const UKeySequence& sequence, size_t id);
    void ungrab(size_t id);

    QHash<size_t, UHotkeyData> m_registered;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_rootWindow = 0;
    _XCBKeySymbols* m_keySymbols = nullptr;
};
