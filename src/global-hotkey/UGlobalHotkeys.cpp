/*
 * Turns key sequences into X11 key grabs on the root window and reports presses through the
 * activated signal. Registering translates a sequence into a keycode and modifier mask, grabs the
 * key and records both in m_registered under the caller's id. Native events then pass through
 * nativeEventFilter to linuxEvent, which looks a press up in that map. Grabbing, releasing and
 * matching must agree on the treatment of Num Lock, which is left out of the stored mask.
 */
#include "UGlobalHotkeys.h"

#include "UKeySequence.h"

#include <QCoreApplication>
#include <QX11Info>

#include <cstdlib>

#include <xcb/xcb_keysyms.h>

namespace {

// Modifier bits of the X protocol; Alt, Num Lock and Meta are taken to be Mod1, Mod2 and Mod4, the
// customary mapping.
constexpr uint32_t MASK_SHIFT = 1;
constexpr uint32_t MASK_CONTROL = 4;
constexpr uint32_t MASK_ALT = 8;
constexpr uint32_t MASK_NUMLOCK = 16;
constexpr uint32_t MASK_META = 64;
constexpr uint8_t KEY_PRESS = 2;

// Qt's codes for F1..F35 lie 0x00FF0072 above the X keysyms; letters, digits
// and the other Latin-1 keys share their codes with X.
xcb_keysym_t keysymFor(const UKeySequence& sequence)
{
    const QVector<int> simple = sequence.GetSimpleKeys();
    if (simple.isEmpty())
        return 0;
    // Only the first non-modifier key counts. For F1, 0x01000030 - 0x00FF0072 gives 0xFFBE, the X
    // keysym of F1.
    const int key = simple.first();
    if (key >= Qt::Key_F1 && key < Qt::Key_F35 + 1)
        return xcb_keysym_t(key - 0x00FF0072);
    return xcb_keysym_t(key);
}

uint32_t modifierMaskFor(const UKeySequence& sequence)
{
    uint32_t mask = 0;
    for (int key : sequence.GetModifiers()) {
        switch (key) {
        case Qt::Key_Shift:
            mask |= MASK_SHIFT;
            break;
        case Qt::Key_Control:
            mask |= MASK_CONTROL;
            break;
        case Qt::Key_Alt:
            mask |= MASK_ALT;
            break;
        case Qt::Key_Meta:
            mask |= MASK_META;
            break;
        default:
            break;
        }
    }
    return mask;
}

} // namespace

UGlobalHotkeys::UGlobalHotkeys(QWidget* parent)
    : QWidget(parent)
{
    QCoreApplication::instance()->installNativeEventFilter(this);
    if (!QX11Info::isPlatformX11())
        return;
    m_connection = QX11Info::connection();
    if (!m_connection)
        return;
    // Uses the root window of the first screen; a grab there catches the key whichever window
    // below it has the focus.
    m_rootWindow = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    m_keySymbols = xcb_key_symbols_alloc(m_connection);
}

UGlobalHotkeys::~UGlobalHotkeys()
{
    // Only the symbol table is freed here; the connection belongs to Qt and must stay open.
    if (m_keySymbols)
        xcb_key_symbols_free(m_keySymbols);
}

void UGlobalHotkeys::registerHotkey(const QString& text, size_t id)
{
    const UKeySequence sequence(text);
    registerHotkey(sequence, id);
}

void UGlobalHotkeys::registerHotkey(const UKeySequence& sequence, size_t id)
{
    // An empty sequence returns before the unregister call, so it leaves an existing hotkey of
    // this id in place.
    if (sequence.GetModifiers().isEmpty() && sequence.GetSimpleKeys().isEmpty())
        return;
    // Releases the id's earlier grab first, since the new entry would overwrite the data needed to
    // undo it.
    unregisterHotkey(id);
    grab(sequence, id);
}

void UGlobalHotkeys::unregisterHotkey(size_t id)
{
    if (m_registered.contains(id))
        ungrab(id);
}

void UGlobalHotkeys::unregisterAllHotkeys()
{
    // Works on a copy of the keys because unregisterHotkey removes entries from the map during the
    // loop.
    const QList<size_t> ids = m_registered.keys();
    for (size_t id : ids)
        unregisterHotkey(id);
}

void UGlobalHotkeys::grab(const UKeySequence& sequence, size_t id)
{
    if (!m_keySymbols)
        return;
    const uint32_t mask = modifierMaskFor(sequence);
    // Keysym 0 is also the symbol of every unmapped keycode; it names no key.
    const xcb_keysym_t keysym = keysymFor(sequence);
    if (keysym == 0)
        return;
    xcb_keycode_t* keyCodes = xcb_key_symbols_get_keycode(m_keySymbols, keysym);
    if (!keyCodes)
        return;
    // The array ends with XCB_NO_SYMBOL, so finding that value first means no key carries the
    // symbol. Only the first keycode is grabbed.
    const xcb_keycode_t keyCode = keyCodes[0];
    free(keyCodes);
    if (keyCode == XCB_NO_SYMBOL)
        return;
    // X matches modifiers exactly, so each hotkey needs a second grab for Num Lock: Ctrl+Alt is
    // grabbed as 12 and as 28.
    for (uint32_t modifiers : { mask, mask | MASK_NUMLOCK })
        xcb_grab_key(m_connection, 1, m_rootWindow, uint16_t(modifiers), keyCode, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    // xcb buffers requests; without the flush the grab might not reach the server until later
    // traffic.
    xcb_flush(m_connection);
    m_registered.insert(id, UHotkeyData { keyCode, mask });
}

void UGlobalHotkeys::ungrab(size_t id)
{
    // take removes the entry and returns the keycode and mask, from which the loop below rebuilds
    // the same two combinations that grab used.
    const UHotkeyData data = m_registered.take(id);
    if (!m_connection)
        return;
    for (uint32_t modifiers : { data.modifiers, data.modifiers | MASK_NUMLOCK })
        xcb_ungrab_key(m_connection, data.keyCode, m_rootWindow, uint16_t(modifiers));
    xcb_flush(m_connection);
}

bool UGlobalHotkeys::nativeEventFilter(const QByteArray& eventType, void* message, long* result)
{
    Q_UNUSED(eventType)
    Q_UNUSED(result)
    if (!m_connection || !message)
        return false;
    return linuxEvent(static_cast<xcb_generic_event_t*>(message));
}

bool UGlobalHotkeys::linuxEvent(xcb_generic_event_t* event)
{
    // The top bit marks events sent by another client, so 0x82 is still a key press (2).
    if ((event->response_type & 0x7F) != KEY_PRESS)
        return false;
    const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
    // With Num Lock on, Ctrl+Alt arrives as 28 and becomes 12, the stored mask. The comparison
    // below is exact, so an extra Shift prevents a match.
    const uint32_t state = press->state & ~MASK_NUMLOCK;
    for (auto it = m_registered.cbegin(); it != m_registered.cend(); ++it) {
        if (it.value().keyCode != press->detail || it.value().modifiers != state)
            continue;
        // Id 0 emits no signal, and its event goes on to Qt.
        if (it.key() == 0)
            return false;
        // Returning right after the signal consumes the event and leaves the iterator untouched,
        // even if a connected slot changes the registrations.
        emit activated(it.key());
        return true;
    }
    return false;
}
