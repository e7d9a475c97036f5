/*
 * A table of single changes to the settings, each with the kind of list update it must cause.
 * Every case changes its own copy of one starting state, and kindFor compares that copy with the
 * original.
 */
#include "ModelRefreshOnSettings.h"

#include "foundation/SelfSettings.h"

#include <gtest/gtest.h>

#include <QJsonObject>

#include <functional>

// A change of the settings refreshes the tool list (feeds included, when not
// fetched lately) only where it changes what the tools are; moving a tool up
// or down only sorts the list again.
TEST(ModelRefreshOnSettings, OnlyTheInstallLocationAndTheScriptsSwitchRefreshANewOrderOnlyRebuilds)
{
    using Kind = ModelRefreshOnSettings::Kind;
    // The order in which the channels are added is what counts: the starting state adds ch-0
    // first, the cases that reorder add ch-1 first.
    const auto ordered = [](SelfSettings& settings, const QStringList& channels) {
        for (const QString& channel : channels)
            settings.addItemToOrdering(QStringLiteral("demo-ide"), channel, true, QStringLiteral("local"));
    };
    const struct {
        const char* name;
        std::function<void(SelfSettings&)> change;
        Kind kind;
    } cases[] = {
        { "nothing that concerns the list", [](SelfSettings& s) { s.setAllowAnonymousStatistics(true); }, Kind::None },
        { "install location", [](SelfSettings& s) { s.setApplicationInstallDirectory(QStringLiteral("/elsewhere")); }, Kind::Refresh },
        { "launch scripts",
            [](SelfSettings& s) {
                // The settings are read out whole, changed in one place and put back, so that the
                // scripts switch is the only difference.
                QJsonObject settings = s.toJson();
                settings.insert(QStringLiteral("shell_scripts"), QJsonObject { { QStringLiteral("enabled"), true } });
                s.setSettings(settings);
            },
            Kind::Refresh },
        { "order of the tools",
            [&](SelfSettings& s) {
                ordered(s, { QStringLiteral("ch-1"), QStringLiteral("ch-0") });
            },
            Kind::Rebuild },
        { "order and install location",
            [&](SelfSettings& s) {
                // Both kinds of change at once: the refresh wins over the mere rebuild.
                ordered(s, { QStringLiteral("ch-1"), QStringLiteral("ch-0") });
                s.setApplicationInstallDirectory(QStringLiteral("/elsewhere"));
            },
            Kind::Refresh },
    };
    SelfSettings before;
    ordered(before, { QStringLiteral("ch-0"), QStringLiteral("ch-1") });
    // A known location to start from, so that "/elsewhere" is a real change.
    before.setApplicationInstallDirectory(QStringLiteral("/tools"));
    for (const auto& c : cases) {
        SelfSettings after = before;
        c.change(after);
        EXPECT_EQ(ModelRefreshOnSettings::kindFor(before, after), c.kind) << c.name;
    }
}
