/*
 * Sends URLs to a HalvornProtocolHandler and works out where each one went from its traces: log
 * messages, error notifications and the internal mode setting. SetUp starts the world before it
 * builds the driftel manager and the handler on the world's parts. routeOf notes the state,
 * handles the URL, waits until no task runs and then reads the traces. One test drives a table of
 * URLs through it, while the others call the handler directly to check message texts and settings
 * writes.
 */
#include "ManagerWorld.h"

#include "account/HVAccount.h"
#include "foundation/LogText.h"
#include "manager/DriftelManager.h"
#include "manager/HalvornProtocolHandler.h"
#include "support/InMemorySecretStore.h"
#include "support/MessageRecorder.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// The values index the names in routeName, so both lists must keep the same order.
enum Route { TOOL, DRIFTEL, ACCOUNT, INTERNAL_ON, INTERNAL_OFF, NOTHING, OTHER_SCHEME };

const char* routeName(Route route)
{
    static const char* const names[] = { "tool", "driftel", "account", "internal on", "internal off", "nothing", "other scheme" };
    return names[route];
}

bool isInternalMode(const SettingsManager& settings)
{
    // A missing "internal" object or "enabled" value reads as false, as Qt's JSON conversions fall
    // back to an empty object and false.
    return settings.getSettings().toJson().value("internal").toObject().value("enabled").toBool();
}

class ProtocolUrlRouting : public ::testing::Test {
protected:
    void SetUp() override
    {
        const Result<void> started = world.start();
        // A failure here ends SetUp with driftel and handler still null; the test body is then
        // skipped, but TearDown still runs.
        ASSERT_TRUE(started.ok) << started.error.toStdString();
        driftel = std::make_unique<DriftelManager>(world.signatureManager.get(), world.settings.get(), &world.progress,
            QList<RemoteFeedItemInstallHandler*>(), &world.notifications, nullptr);
        handler = std::make_unique<HalvornProtocolHandler>(
            world.manager.get(), driftel.get(), world.settings.get(), &account, &world.notifications);
    }

    // The handler's workers use the objects below, which go before the world.
    void TearDown() override { world.waitUntilAllTasksEnded(); }

    // The route the URL took, from what each route leaves behind.
    Route routeOf(const QString& url)
    {
        // The cases of a table share one world, so the mode and the number of errors are noted
        // first and just the difference counts for this URL.
        const bool internalBefore = isInternalMode(*world.settings);
        const int errorsBefore = world.notifications.errors().size();
        MessageRecorder log;
        handler->handle(url);
        EXPECT_TRUE(world.waitUntilNoTaskRuns());
        const QStringList errors = world.notifications.errors().mid(errorsBefore);
        for (const QString& warning : log.messages(QtWarningMsg)) {
            if (warning.startsWith("Unknown protocol scheme:"))
                return OTHER_SCHEME;
        }
        // Checked before the errors, because a tool URL without an installed tool also leaves an
        // error. The log shows the URL with its query masked, so the expected text is masked by
        // the same function.
        if (log.count(QtInfoMsg, "Action: Activate URL " + hideUrlQuery(url)) == 1)
            return TOOL;
        for (const QString& info : log.messages(QtInfoMsg)) {
            if (info.startsWith("Processing driftel from url"))
                return DRIFTEL;
        }
        if (errors == QStringList { "OAuth client is not ready yet" })
            return ACCOUNT;
        // The internal route is seen by its change alone: enabling a mode that is already on would
        // come out as NOTHING.
        if (isInternalMode(*world.settings) != internalBefore)
            return internalBefore ? INTERNAL_OFF : INTERNAL_ON;
        // A URL that goes nowhere must do so without telling the user of an error.
        EXPECT_EQ(errors, QStringList()) << url.toStdString();
        return NOTHING;
    }

    ManagerWorld world;
    // The desktop keychain answers the account's start-up read after a
    // short test has ended: the routing needs no stored token.
    InMemorySecretStore secrets;
    // Takes the address of secrets, which is therefore declared above it: built earlier and
    // destroyed later.
    HVAccount account { &world.progress, world.settings.get(), nullptr, "userid", &secrets };
    std::unique_ptr<DriftelManager> driftel;
    // Declared last so that it is destroyed first, before the driftel manager and the account it
    // points to.
    std::unique_ptr<HalvornProtocolHandler> handler;
};

TEST_F(ProtocolUrlRouting, HostAndPathDecideWhereAUrlGoes)
{
    // The host is compared without case, the path with case and after its escapes are decoded:
    // %64%72iftel is driftel, while Driftel goes nowhere. "driftel" must match whole, but "hva/"
    // is a prefix. A host other than ambrel, even an empty one or ambrel.example, goes to the
    // tools. The first four rows alternate between enable and disable because routeOf needs a
    // change to see.
    const struct {
        const char* url;
        Route route;
    } cases[] = {
        { "halvorn://ambrel/internal/enable", INTERNAL_ON },
        { "halvorn://ambrel/internal/disable", INTERNAL_OFF },
        { "HALVORN://AMBREL/internal/enable", INTERNAL_ON },
        { "halvorn://Ambrel/internal/disable", INTERNAL_OFF },
        { "halvorn://ambrel/internal/enable/", NOTHING },
        { "halvorn://ambrel/internal/", NOTHING },
        { "halvorn://ambrel/internal/Enable", NOTHING },
        { "halvorn://ambrel/driftel?url=http%3A%2F%2F127.0.0.1%3A1%2Fx", DRIFTEL },
        { "halvorn://AMBREL/driftel", DRIFTEL },
        { "halvorn://ambrel/%64%72iftel", DRIFTEL },
        { "halvorn://ambrel/Driftel", NOTHING },
        { "halvorn://ambrel/driftel/", NOTHING },
        { "halvorn://ambrel/hva/auth?code=abc&state=1", ACCOUNT },
        { "halvorn://ambrel/hva/", ACCOUNT },
        { "halvorn://ambrel/%68va/anything", ACCOUNT },
        { "halvorn://ambrel/hva", NOTHING },
        { "halvorn://ambrel/", NOTHING },
        { "halvorn://ambrel", NOTHING },
        { "halvorn://demo-ide/open?file=a%20b&x=1#frag", TOOL },
        { "halvorn://Demo-IDE.example.com/driftel", TOOL },
        { "halvorn://ambrel.example/driftel", TOOL },
        { "halvorn:///driftel?url=x", TOOL },
        { "halvorn:hva/auth", TOOL },
        { "https://ambrel/driftel", OTHER_SCHEME },
        { "ambrel/driftel", OTHER_SCHEME },
        { "", OTHER_SCHEME },
    };
    for (const auto& c : cases)
        EXPECT_STREQ(routeName(routeOf(c.url)), routeName(c.route)) << c.url;
}

TEST_F(ProtocolUrlRouting, AToolUrlReachesToolActivationWithItsTextUnchanged)
{
    // The host in the error is lower-cased and cut at its first dot: Demo-IDE.example is looked up
    // as demo-ide.
    const QString url = "halvorn://Demo-IDE.example/my%20folder/open?file=%2Ftmp%2Fa&project=my%20project&x=1#frag";
    MessageRecorder log;
    // Nothing is waited for, so the test relies on the failed lookup being reported before handle
    // returns.
    handler->handle(url);
    // The message, like the log, shows the address with its values masked,
    // and the rest as people read it, its escapes decoded.
    EXPECT_EQ(world.notifications.errors(),
        QStringList { "Failed to find application for URL: halvorn://demo-ide.example/my folder/open?file=***&project=***&x=***#***. "
                      "No installed application found for host 'demo-ide'" });
    // Warnings and infos are joined so that the check for a leaked query value covers both levels.
    const QString logged = log.messages(QtWarningMsg).join(QLatin1Char('\n')) + log.messages(QtInfoMsg).join(QLatin1Char('\n'));
    EXPECT_TRUE(logged.contains(QLatin1String("open?file=***"))) << logged.toStdString();
    EXPECT_FALSE(logged.contains(QLatin1String("%2Ftmp"))) << logged.toStdString();
}

TEST_F(ProtocolUrlRouting, AnotherSchemeOnlyLogsIt)
{
    MessageRecorder log;
    // The path would fit a driftel, but the scheme is checked first. It is logged in lower case,
    // as QUrl normalises it.
    handler->handle("HTTPS://ambrel/driftel?url=x");
    EXPECT_EQ(log.messages(QtWarningMsg), QStringList { "Unknown protocol scheme: \"https\"" });
    EXPECT_EQ(world.notifications.errors(), QStringList());
    EXPECT_EQ(world.notifications.infos(), QStringList());
}

TEST_F(ProtocolUrlRouting, EnablingInternalModeTwiceWritesOnceAndTellsTwice)
{
    int changes = 0;
    QObject::connect(world.settings.get(), &SettingsManager::settingsChanged, [&changes] { ++changes; });
    handler->handle("halvorn://ambrel/internal/enable");
    handler->handle("halvorn://ambrel/internal/enable");
    // The second call finds the mode on and writes nothing, yet the user is told again. The count
    // also shows that the mode was off at the start.
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(isInternalMode(*world.settings));
    EXPECT_EQ(world.notifications.infos(), (QStringList { "Internal mode enabled", "Internal mode enabled" }));

    handler->handle("halvorn://ambrel/internal/disable");
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(isInternalMode(*world.settings));
    EXPECT_EQ(world.notifications.infos().last(), "Internal mode disabled");
}

} // namespace
