#include "UGlobalHotkeys.h"
#include "UKeySequence.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QSignalSpy>
#include <QX11Info>

#include <xcb/xcb_keysyms.h>

namespace {

struct ParseCase {
    const char* text;
    QVector<int> keys;
    const char* written;
};

void pressKeys(const QString& combination)
{
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), { QStringLiteral("key"), combination }), 0);
}

// Activations until the one with `last` arrives; a test that sends its
// combinations in order sees them in that order.
QList<size_t> activationsUntil(QSignalSpy& spy, size_t last)
{
    QList<size_t> ids;
    while (ids.isEmpty() || ids.last() != last) {
        if (spy.isEmpty() && !spy.wait(10000))
            break;
        while (!spy.isEmpty())
            ids.append(spy.takeFirst().at(0).value<size_t>());
    }
    return ids;
}

xcb_keycode_t keycodeOf(xcb_keysym_t keysym)
{
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(QX11Info::connection());
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
    const xcb_keycode_t code = codes ? codes[0] : 0;
    free(codes);
    xcb_key_symbols_free(symbols);
    return code;
}

xcb_key_press_event_t keyEvent(uint8_t type, xcb_keycode_t keycode, uint16_t state)
{
    xcb_key_press_event_t event {};
    event.response_type = type;
    event.detail = keycode;
    event.state = state;
    return event;
}

class GlobalHotkeyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!QX11Info::isPlatformX11())
            GTEST_SKIP() << "needs an X server";
    }
};

} // namespace

TEST(KeySequenceTest, ParsesTheTextsOfTheSettingsForm)
{
    const int ctrl = Qt::Key_Control, shift = Qt::Key_Shift, alt = Qt::Key_Alt, meta = Qt::Key_Meta;
    const ParseCase cases[] = {
        { "Ctrl+Shift+K", { ctrl, shift, Qt::Key_K }, "Ctrl+Shift+K" },
        { "ctrl+ALT+F5", { ctrl, alt, Qt::Key_F5 }, "Ctrl+Alt+F5" },
        { "Win+Super+Meta+X", { meta, Qt::Key_X }, "Meta+X" },
        { "shft+control+super+alt+Q", { shift, ctrl, meta, alt, Qt::Key_Q }, "Shift+Ctrl+Meta+Alt+Q" },
        { "K+Ctrl", { Qt::Key_K, ctrl }, "Ctrl+K" },
        { "Ctrl++", { ctrl }, "Ctrl" },
        { "Ctrl+,", { ctrl }, "Ctrl" },
        { "Ctrl+Left", { ctrl, Qt::Key_Left }, "Ctrl+Left" },
        { "Alt+Space", { alt, Qt::Key_Space }, "Alt+Space" },
        { "", {}, "" },
    };
    for (const ParseCase& c : cases) {
        const UKeySequence sequence(QString::fromUtf8(c.text));
        EXPECT_EQ(sequence.GetModifiers() + sequence.GetSimpleKeys(), [&] {
            QVector<int> ordered;
            for (int key : c.keys)
                if (UKeySequence::IsModifier(key))
                    ordered.append(key);
            for (int key : c.keys)
                if (!UKeySequence::IsModifier(key))
                    ordered.append(key);
            return ordered;
        }()) << c.text;
        EXPECT_EQ(sequence.ToString(), QString::fromUtf8(c.written)) << c.text;
    }
}

TEST(KeySequenceTest, KeepsKeysOnceAndAddsTextToThem)
{
    UKeySequence sequence(QStringLiteral("Ctrl+K"));
    sequence.FromString(QStringLiteral("ctrl+Shift"));
    sequence.AddKey(0);
    sequence.AddKey(-5);
    sequence.AddModifiers(Qt::ControlModifier | Qt::MetaModifier);
    EXPECT_EQ(sequence.GetModifiers(), (QVector<int> { Qt::Key_Control, Qt::Key_Shift, Qt::Key_Meta }));
    EXPECT_EQ(sequence.GetSimpleKeys(), QVector<int> { Qt::Key_K });
}

TEST(KeySequenceTest, BlanksAroundThePlusAreNotTrimmed)
{
    // "Ctrl " is no modifier word; whatever the key parser makes of it, Control
    // is not among the modifiers.
    const UKeySequence sequence(QStringLiteral("Ctrl + K"));
    EXPECT_FALSE(sequence.GetModifiers().contains(Qt::Key_Control));
}

TEST_F(GlobalHotkeyTest, PressOfTheCombinationAnywhereIsReported)
{
    UGlobalHotkeys hotkeys;
    QSignalSpy spy(&hotkeys, &UGlobalHotkeys::activated);
    hotkeys.registerHotkey(QStringLiteral("Ctrl+Shift+K"), 1);
    hotkeys.registerHotkey(QStringLiteral("Ctrl+Left"), 2); // no X keysym: nothing grabbed
    // Not Ctrl+Alt+F5: the X server keeps that one for switching terminals.
    hotkeys.registerHotkey(QStringLiteral("SHIFT+f5"), 3);

    pressKeys(QStringLiteral("ctrl+Left"));
    pressKeys(QStringLiteral("ctrl+shift+k"));
    pressKeys(QStringLiteral("shift+F5"));
    EXPECT_EQ(activationsUntil(spy, 3), (QList<size_t> { 1, 3 }));
    hotkeys.unregisterAllHotkeys();
}

TEST_F(GlobalHotkeyTest, ReRegisteringAnIdReleasesTheOldCombination)
{
    UGlobalHotkeys hotkeys;
    QSignalSpy spy(&hotkeys, &UGlobalHotkeys::activated);
    hotkeys.registerHotkey(QStringLiteral("Ctrl+Shift+K"), 1);
    hotkeys.registerHotkey(QStringLiteral("Ctrl+Shift+L"), 2);
    hotkeys.registerHotkey(QStringLiteral("Ctrl+Alt+J"), 1);
    hotkeys.registerHotkey(QString(), 1); // no key: the registration stays

    pressKeys(QStringLiteral("ctrl+shift+k"));
    pressKeys(QStringLiteral("ctrl+shift+l"));
    pressKeys(QStringLiteral("ctrl+alt+j"));
    EXPECT_EQ(activationsUntil(spy, 1), (QList<size_t> { 2, 1 }));

    hotkeys.unregisterHotkey(1);
    hotkeys.unregisterHotkey(7); // never registered: nothing changes
    pressKeys(QStringLiteral("ctrl+alt+j"));
    pressKeys(QStringLiteral("ctrl+shift+l"));
    EXPECT_EQ(activationsUntil(spy, 2), QList<size_t> { 2 });
    hotkeys.unregisterAllHotkeys();
}

TEST_F(GlobalHotkeyTest, MatchesTheStateExactlyApartFromNumLock)
{
    UGlobalHotkeys hotkeys;
    QSignalSpy spy(&hotkeys, &UGlobalHotkeys::activated);
    hotkeys.registerHotkey(QStringLiteral("Ctrl+Shift+K"), 1);
    const xcb_keycode_t k = keycodeOf(0x4B);
    ASSERT_NE(k, 0);

    struct {
        uint8_t type;
        xcb_keycode_t keycode;
        uint16_t state;
        bool consumed;
    } const cases[] = {
        { XCB_KEY_PRESS, k, 5, true },
        { XCB_KEY_PRESS | 0x80, k, 21, true }, // sent by another client, NumLock on
        { XCB_KEY_PRESS, k, 7, false }, // Caps Lock on
        { XCB_KEY_PRESS, k, 4, false },
        { XCB_KEY_PRESS, xcb_keycode_t(k + 1), 5, false },
        { XCB_KEY_RELEASE, k, 5, false },
        { XCB_BUTTON_PRESS, k, 5, false },
    };
    int consumed = 0;
    for (const auto& c : cases) {
        xcb_key_press_event_t event = keyEvent(c.type, c.keycode, c.state);
        EXPECT_EQ(hotkeys.linuxEvent(reinterpret_cast<xcb_generic_event_t*>(&event)), c.consumed) << int(c.type) << " " << c.state;
        consumed += c.consumed ? 1 : 0;
    }
    EXPECT_EQ(spy.count(), consumed);
    hotkeys.unregisterAllHotkeys();
}
