/*
 * Checks how a running first instance answers the messages of later starts, and how the key that
 * tells instances apart is formed. Each message case builds its own FirstInstance, passes the
 * messages to handle() and compares what came out: the recorded notification calls, then the
 * stored internal mode or the texts sent to the page. Notifications are recorded instead of shown,
 * and the settings file lies in a temporary folder.
 */
#include "SecondStartMessages.h"
#include "SingleInstance.h"

#include "desktop/SettingsSeams.h"
#include "foundation/CommandLine.h"
#include "foundation/Notifications.h"
#include "foundation/SettingsManager.h"
#include "manager/HalvornProtocolHandler.h"
#include "support/InMemorySecretStore.h"

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// Writes each call as one string with its kind in front, so a single list comparison checks kind,
// text, order and number of calls. An empty list means that no notification was asked for.
class RecordingNotifications : public Notifications {
public:
    void showInfoMessage(const QString& text) override { calls << QStringLiteral("info:") + text; }
    void showErrorMessage(const QString& text) override { calls << QStringLiteral("error:") + text; }
    void showWindow() override { calls << QStringLiteral("showWindow"); }
    QStringList calls;
};

// A missing object or key reads as false, so settings that were never changed count as internal
// mode off.
bool isInternalMode(const SettingsManager& settings)
{
    return settings.getSettings().toJson().value(QStringLiteral("internal")).toObject().value(QStringLiteral("enabled")).toBool();
}

// The order of the members matters: they are built from top to bottom and destroyed in reverse.
// The settings need the folder and the secrets, the protocol handler takes pointers to settings
// and notifications, and messages points to several members above it. The lambda holds this, so an
// instance must stay where it was built.
struct FirstInstance {
    QTemporaryDir folder;
    InMemorySecretStore secrets;
    SettingsManager settings { folder.filePath(QStringLiteral(".settings.json")), nullptr, desktopSettingsSeams(&secrets) };
    RecordingNotifications notifications;
    CommandLine commandLine { { QStringLiteral("halvorn-ambrel") } };
    HalvornProtocolHandler protocolHandler { nullptr, nullptr, &settings, nullptr, &notifications };
    QStringList page;
    SecondStartMessages messages { &notifications, &protocolHandler, &commandLine, [this](const QString& text) { page << text; } };
};

} // namespace

TEST(SecondStart, OptionsAreOnlyLoggedUrlsGoToTheProtocolHandlerAndABareStartShowsTheWindow)
{
    // Upper case in the scheme and host still enables internal mode, while a slash after "enable"
    // makes the address do nothing. Where --minimize follows an address, the one expected call
    // comes from the address.
    const struct {
        QStringList messages;
        QStringList calls;
        bool internalMode;
    } cases[] = {
        { { "--minimize" }, {}, false },
        { { "-d", "--window-mode" }, {}, false },
        { { "activate " }, { "showWindow" }, false },
        { { "url halvorn://ambrel/internal/enable", "--minimize" }, { "info:Internal mode enabled" }, true },
        { { "url HALVORN://AMBREL/internal/enable" }, { "info:Internal mode enabled" }, true },
        { { "url halvorn://ambrel/internal/enable/" }, {}, false },
        { { "url not-a-program-url" }, {}, false },
        { { "something else" }, {}, false },
    };
    // Internal mode is stored in the settings, so a shared instance would carry it from one case
    // into the next.
    for (const auto& c : cases) {
        FirstInstance instance;
        instance.messages.handle(c.messages);
        EXPECT_EQ(instance.notifications.calls, c.calls) << c.messages.join(QLatin1Char('|')).toStdString();
        EXPECT_EQ(isInternalMode(instance.settings), c.internalMode) << c.messages.join(QLatin1Char('|')).toStdString();
    }
}

// A later start that could not hand its address over says so; the running
// program tells the user too, as a message and on its page. Anything else
// after the prefix is no report.
TEST(SecondStart, AnAddressThatWasNotHandedOverIsReportedByTheFirstInstance)
{
    const QString tooLong = QStringLiteral(
        "An address of 20000 bytes was not opened: the running Halvorn Ambrel takes addresses of up to 10222 bytes from a later start.");
    const QString noRoom
        = QStringLiteral("An address of 300 bytes was not opened: the running Halvorn Ambrel had no room for it. Try again in a moment.");
    // The number picks the sentence: 20000 is above the limit of 10222 bytes, so the address was
    // too long; 300 is below it, so room was lacking. A null text marks messages that must produce
    // no report, here a word and a negative number.
    const struct {
        const char* message;
        QString reported;
    } cases[] = {
        { "not-handed-over 20000", tooLong },
        { "not-handed-over 300", noRoom },
        { "not-handed-over many", QString() },
        { "not-handed-over -1", QString() },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        FirstInstance instance;
        instance.messages.handle({ QString::fromLatin1(c.message) });
        // The notification carries the "error:" mark of the recorder, the page gets the bare
        // sentence.
        EXPECT_EQ(instance.notifications.calls, c.reported.isEmpty() ? QStringList() : QStringList { "error:" + c.reported });
        EXPECT_EQ(instance.page, c.reported.isEmpty() ? QStringList() : QStringList { c.reported });
    }
    EXPECT_EQ(notHandedOverSentence(20000), tooLong);
}

// An MD5 has 128 bits, which makes 32 hexadecimal digits. The key must come out the same for the
// same home folder, or a later start would not find the first instance, and must differ between
// folders.
TEST(SecondStart, TheGuardKeyIsAnMd5PerHomeFolder)
{
    const QString key = uniqueApplicationKey(QStringLiteral("/home/one"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(key).hasMatch()) << key.toStdString();
    EXPECT_EQ(key, uniqueApplicationKey(QStringLiteral("/home/one")));
    EXPECT_NE(key, uniqueApplicationKey(QStringLiteral("/home/two")));
}
