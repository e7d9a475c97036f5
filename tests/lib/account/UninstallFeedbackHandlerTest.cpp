/*
 * Uninstalls one tool at a time against a fixed list of installed builds and checks whether the
 * handler asks the user for feedback. Each case sets the list, hands the handler the removed
 * build, and collects in the callback the tool's type and the feedback texts passed on. The prompt
 * depends on what else the list holds of the same tool.
 */
#include "account/UninstallFeedbackHandler.h"

#include "inventory/LocalFeedItem.h"
#include "packages/LocalApplications.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>

namespace {

// The registry's snapshot of installed and detected builds, as the hook reads it.
class FixedRegistry : public LocalApplications {
public:
    // The base is given null for its six collaborators, so a test can rely on the overridden list
    // alone.
    FixedRegistry()
        : LocalApplications(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)
    {
    }

    QList<LocalFeedItem> getLocalInstalledFeed() const override { return items; }

    QList<LocalFeedItem> items;
};

const QJsonObject FEEDBACK { { "title", "Why uninstall?" }, { "options", QJsonArray { "Too slow", "Other" } } };

QJsonObject entry(const QString& type, bool withFeedback)
{
    QJsonObject object { { "id", type }, { "build", "1.0" }, { "version", "1.0" } };
    if (withFeedback)
        object.insert("uninstall", QJsonObject { { "feedback", FEEDBACK } });
    return object;
}

LocalFeedItem managed(const QString& type, const QString& channel, bool withFeedback = true)
{
    return LocalFeedItem::localApplication(entry(type, withFeedback), "/tools/" + type + "/" + channel + "/1.0", "/tools/" + type, channel);
}

LocalFeedItem detected(const QString& type)
{
    return LocalFeedItem::detectedApplication(entry(type, true), "/opt/" + type, "detected-" + type, std::nullopt);
}

} // namespace

TEST(UninstallFeedback, PromptsOnlyWhenTheLastManagedChannelGoes)
{
    struct Case {
        const char* what;
        QList<LocalFeedItem> installed;
        LocalFeedItem uninstalled;
        bool prompts;
    };
    const LocalFeedItem first = managed("ide", "ch-0");
    const LocalFeedItem second = managed("ide", "ch-1");
    // The removed build may still be in the list or already gone, and both must prompt, so it
    // cannot count as a remaining channel of its own tool.
    const QList<Case> cases {
        { "one of two channels", { first, second }, first, false },
        { "the last channel, still listed", { second }, second, true },
        { "the last channel, already gone", {}, second, true },
        { "a detected copy does not count", { first, detected("ide") }, first, true },
        { "another tool does not count", { first, managed("editor", "ch-0") }, first, true },
        { "no feedback texts", {}, managed("ide", "ch-0", false), false },
    };
    for (const Case& c : cases) {
        FixedRegistry registry;
        registry.items = c.installed;
        QList<QJsonObject> prompts;
        QStringList types;
        UninstallFeedbackHandler handler(&registry, [&](const RemoteFeedItem& item, const QJsonObject& feedback) {
            types << item.getApplicationType();
            prompts << feedback;
        });
        // The result is ok whether or not there was a prompt.
        EXPECT_TRUE(handler.onApplicationUninstalled(c.uninstalled).ok) << c.what;
        EXPECT_EQ(prompts.size(), c.prompts ? 1 : 0) << c.what;
        // EXPECT does not stop the test, so an empty list is ruled out before first().
        if (c.prompts && !prompts.isEmpty()) {
            EXPECT_EQ(prompts.first(), FEEDBACK) << c.what;
            EXPECT_EQ(types.first(), "ide") << c.what;
        }
    }
}
