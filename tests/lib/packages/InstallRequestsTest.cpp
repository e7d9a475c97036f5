/*
 * Checks the plain data types that describe an install and its outcome, and the default behaviour
 * of the handler's hooks. Small builders make feed entries and patches from JSON, and the tests
 * pass them through sequences, items and results and compare sums, debug texts and success flags.
 * Nothing is installed or downloaded.
 */
#include "packages/ApplicationHandler.h"
#include "packages/InstallItem.h"
#include "packages/InstallResult.h"

#include <QJsonObject>

#include <gtest/gtest.h>

#include <limits>

namespace {

// The size goes into the JSON as a double. That is exact for whole numbers up to 2^53 and, above
// it, only for some, such as powers of two, so larger test sizes must be picked with care.
RemotePatchItem patch(const char* from, const char* to, qint64 size)
{
    return RemotePatchItem(QJsonObject { { QStringLiteral("application_id"), QStringLiteral("tool") },
        { QStringLiteral("from_build"), QString::fromUtf8(from) }, { QStringLiteral("to_build"), QString::fromUtf8(to) },
        { QStringLiteral("size"), double(size) } });
}

// The icon_url text is there to be looked for: the short debug form of an install item must leave
// it out.
RemoteFeedItem entry(const char* build)
{
    return RemoteFeedItem(
        QJsonObject { { QStringLiteral("id"), QStringLiteral("tool") }, { QStringLiteral("version"), QStringLiteral("2024.1") },
            { QStringLiteral("build"), QString::fromUtf8(build) }, { QStringLiteral("icon_url"), QStringLiteral("data:long") } });
}

// QDebug puts a space after what it prints, so the text is trimmed to let the tests check how it
// ends.
QString debugText(const InstallItem& item)
{
    QString text;
    QDebug(&text) << item;
    return text.trimmed();
}

// Keeps every optional hook as it is.
class MinimalHandler : public ApplicationHandler {
public:
    Result<void> onApplicationInstalled(const LocalFeedItem&) override { return valueResult(); }
    Result<void> onApplicationChanged(const LocalFeedItem&, const LocalFeedItem&) override { return valueResult(); }
    Result<void> onApplicationRemoved(const LocalFeedItem&) override { return valueResult(); }
    Result<void> onApplicationUninstalled(const LocalFeedItem&) override { return valueResult(); }
    Result<void> onApplicationRefresh(const LocalFeedItem&) override { return valueResult(); }
};

} // namespace

TEST(InstallPatchSequence, DownloadSizeIsA64BitSum)
{
    EXPECT_EQ(InstallPatchSequence(LocalFeedItem(), {}).getDownloadSize(), 0);
    // 2000000000 + 2000000000 + 5 is more than the 2147483647 a signed 32-bit sum can hold, so a
    // narrower type would show here.
    const InstallPatchSequence chain(
        LocalFeedItem(), { patch("1", "2", Q_INT64_C(2000000000)), patch("2", "3", Q_INT64_C(2000000000)), patch("3", "4", 5) });
    EXPECT_EQ(chain.getDownloadSize(), Q_INT64_C(4000000005));
    ASSERT_EQ(chain.getPatches().size(), 3);
    EXPECT_EQ(chain.getPatches().at(1).getBuildTo(), "3");

    const qint64 huge = Q_INT64_C(1) << 62; // exactly representable in JSON
    // Two of these already add up to 2^63, one more than a qint64 holds. The sum has to stop at
    // the maximum, and the third patch shows that adding more keeps it there instead of wrapping
    // to a negative number.
    const InstallPatchSequence saturated(LocalFeedItem(), { patch("1", "2", huge), patch("2", "3", huge), patch("3", "4", huge) });
    EXPECT_EQ(saturated.getDownloadSize(), std::numeric_limits<qint64>::max());
}

TEST(InstallItem, DebugFormsShowThePatchSequenceOnlyWhenPresent)
{
    const LocalChannel channel(false, QStringLiteral("/tools/ch-3"), QStringLiteral("tool"), QStringLiteral("ch-3"));
    const InstallItem full(channel, entry("241.5"), std::nullopt);
    EXPECT_FALSE(full.getPatches().has_value());
    // The expected entry is built anew, so this compares contents and not object identity.
    EXPECT_EQ(full.getRemoteItem(), entry("241.5"));
    const QString fullText = debugText(full);
    EXPECT_TRUE(fullText.startsWith("[ install-item: channel: ")) << fullText.toStdString();
    EXPECT_TRUE(fullText.contains(", item: app tool version 2024.1 build 241.5")) << fullText.toStdString();
    EXPECT_FALSE(fullText.contains(", patch: "));
    EXPECT_TRUE(fullText.endsWith(" ]"));

    const InstallItem patched(channel, entry("241.6"), InstallPatchSequence(LocalFeedItem(), { patch("241.5", "241.6", 10) }));
    const QString patchedText = debugText(patched);
    EXPECT_TRUE(patchedText.contains(", patch: [ patch-sequence: base ")) << patchedText.toStdString();
    EXPECT_TRUE(patchedText.contains("patches: ([ patch app tool  241.5 -> 241.6 ])")) << patchedText.toStdString();
    // The first bracket closes the patch sequence and the second the install item around it.
    EXPECT_TRUE(patchedText.endsWith(" ] ]")) << patchedText.toStdString();

    // toDebugString is a form apart from the QDebug one: it leads with the channel id and leaves
    // out the long icon data.
    const QString text = full.toDebugString();
    EXPECT_TRUE(text.startsWith("InstallItem{ ch:ch-3, {")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("}"));
    EXPECT_FALSE(text.contains("data:long"));
}

TEST(InstallResult, SucceedsOnlyForAKeptOrInstalledBuildThatCompleted)
{
    struct Row {
        InstallOutcome outcome;
        PatchOutcome patchOutcome;
        bool complete;
        bool ok;
    };
    // The rows show that the patch outcome does not decide: a fallback to the full package still
    // succeeds, while a patched build that is not complete fails. The last row uses a value
    // outside the enum's named ones, which must count as a failure and not slip through as a
    // success.
    const Row rows[] = {
        { InstallOutcome::ALREADY_PRESENT, PatchOutcome::NOT_PATCHED, true, true },
        { InstallOutcome::INSTALLED, PatchOutcome::PATCH_FALLBACK, true, true },
        { InstallOutcome::INSTALLED, PatchOutcome::PATCHED, false, false },
        { InstallOutcome::FAILED, PatchOutcome::PATCH_FAILED, true, false },
        { static_cast<InstallOutcome>(-1), PatchOutcome::NOT_PATCHED, true, false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.outcome));
        const InstallResult result(row.outcome, QStringLiteral("disk full"), row.patchOutcome, row.complete);
        EXPECT_EQ(result.getDetails(), row.outcome);
        EXPECT_EQ(result.getPatchDetails(), row.patchOutcome);
        const Result<void> overall = result.getResult();
        EXPECT_EQ(overall.ok, row.ok);
        // Every row passes the same error text, so a success has to drop it and a failure has to
        // hand it on unchanged.
        EXPECT_EQ(overall.error, row.ok ? QString() : QStringLiteral("disk full"));
    }
}

TEST(ApplicationHandler, OptionalHooksSucceedByDefault)
{
    MinimalHandler handler;
    const LocalFeedItem item;
    const PostInstallStep step;
    const PostInstallStep::Command command;
    QObject context;
    // All five hooks run while the list is built, before the first check. The paths name folders
    // that are not expected to exist, so a default hook that needed its folder would fail here.
    for (const Result<void>& result : { handler.cleanupBaseImageBeforePatch(QStringLiteral("/nonexistent/base")),
             handler.processPostInstallStep(&context, item, step, QStringLiteral("/nonexistent/work")),
             handler.processPostInstallStepCommand(&context, item, step, command, QStringLiteral("/nonexistent/work")),
             handler.cleanupPostInstallStepCommand(item, step, command, QStringLiteral("/nonexistent/work")),
             handler.cleanupPostInstallStep(item, step, QStringLiteral("/nonexistent/work")) }) {
        EXPECT_TRUE(result.ok);
        EXPECT_TRUE(result.error.isEmpty());
    }
}
