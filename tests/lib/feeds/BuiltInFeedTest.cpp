#include "feeds/ApplicationFeedJSONLoader.h"
#include "feeds/SignatureManager.h"

#include <gtest/gtest.h>

#include <QFile>

#include <memory>

// The build signs the demo release feed and embeds it together with the root
// it verifies against; the program must be able to read its own copy.
TEST(BuiltInFeed, VerifiesAgainstTheBuiltInRootAndHoldsACompleteFeed)
{
    const Result<SignatureManager*> created = SignatureManager::create(QStringLiteral(":/feed-ca.crt"), nullptr);
    ASSERT_TRUE(created.ok) << created.error.toStdString();
    std::unique_ptr<SignatureManager> manager(created.value);

    QFile file(QStringLiteral(":/release.feed.xz.signed"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const Result<ParsedApplicationFeedJSON> result
        = ApplicationFeedJSONLoader(manager.get()).parse(QStringLiteral(":/release.feed.xz.signed"), file.readAll());
    ASSERT_TRUE(result.ok) << result.error.toStdString();

    EXPECT_FALSE(result.value.generationTime.isEmpty());
    EXPECT_TRUE(result.value.includes.isEmpty());
    // Demo patches lead from each build to the next.
    EXPECT_FALSE(result.value.patches.isEmpty());
    for (const RemotePatchItem& patch : result.value.patches)
        EXPECT_TRUE(patch.isValid());
    EXPECT_GE(result.value.items.size(), 30);
    for (const RemoteFeedItem& item : result.value.items) {
        SCOPED_TRACE(item.getPresentableFullNameAndVersionAndBuild().toStdString());
        EXPECT_TRUE(item.getIconUrl().startsWith(QStringLiteral("data:image/svg+xml;base64,")));
        // Every demo tool but one names its window class.
        const std::optional<OstrandPlatformData> platform = item.getOstrandPlatformData();
        ASSERT_TRUE(platform.has_value());
        EXPECT_EQ(platform->getStartupWMClass().isEmpty(), item.getApplicationType() == QStringLiteral("demo-ops"));
        EXPECT_FALSE(item.getDownloadUrl().isEmpty());
        EXPECT_EQ(item.getPackageType().getPackageType(), QStringLiteral("tar.gz"));
    }
}
