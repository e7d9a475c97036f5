/*
 * Runs the built program with --internal-dump-feed against a local publisher and compares its exit
 * code and standard output with what the loader reads from the same served files. Each case starts
 * its own publisher, replaces the public feed with a freshly signed one where the case gives a
 * number of entries, and hands the server's address to the child process through its environment.
 * The expected text is computed only for runs that should exit with 0; the others must print
 * nothing.
 */
#include "FeedRefreshFixture.h"

#include "feeds/ApplicationFeedJSONLoader.h"
#include "feeds/SignatureManager.h"
#include "support/LocalPublisher.h"
#include "support/ServiceAddresses.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <memory>

namespace {

const QString INTERNAL = FeedRefreshFixture::INTERNAL_FEED;
const QString PUBLIC = FeedRefreshFixture::PUBLIC_FEED;
const QString THIRDPARTY = FeedRefreshFixture::THIRDPARTY_FEED;

// The program trusts the root that this build made; feeds the program must
// accept are signed with that build's key.
QString buildKeys() { return QStringLiteral(AMBREL_BINARY_DIR "/feed-keys"); }

struct DumpRun {
    int exitCode = -1;
    QByteArray output;
};

// A program that fails to start, crashes or runs longer than two minutes gives the default
// DumpRun. Its exit code of -1 matches no case, so the test fails.
DumpRun dumpFeed(const QString& server)
{
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    pointServicesAt(environment, server);
    program.setProcessEnvironment(environment);
    // Errors go to the test's own error stream, so output holds only what the program wrote to
    // standard output.
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(AMBREL_PROGRAM), { QStringLiteral("--internal-dump-feed") });
    if (!program.waitForFinished(120000) || program.exitStatus() != QProcess::NormalExit)
        return {};
    return { program.exitCode(), program.readAllStandardOutput() };
}

// The lines the dump must print for the served feeds: entries of every feed
// in ascending order of the feed URLs.
QByteArray expectedDump(const LocalPublisher& publisher, const SignatureManager* signatureManager)
{
    QMap<QString, QString> pathsByUrl;
    // QMap iterates by key, so inserting under the full URL does the sorting; the public feed's
    // query is part of its key.
    for (const QString& path : { INTERNAL, PUBLIC, THIRDPARTY })
        pathsByUrl.insert(publisher.url(path).toString() + (path == PUBLIC ? QStringLiteral("?uuid") : QString()), path);
    QByteArray lines;
    for (const QString& path : pathsByUrl) {
        QFile file(publisher.rootPath() + path);
        // A feed without a readable file under the publisher's root adds no lines.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const Result<ParsedApplicationFeedJSON> feed = ApplicationFeedJSONLoader(signatureManager).parse(path, file.readAll());
        for (const RemoteFeedItem& item : feed.value.items)
            lines += (item.getPresentableFullNameAndVersion() + QLatin1Char(' ') + item.getDownloadUrl() + QLatin1Char('\n')).toUtf8();
    }
    return lines;
}

QStringList toolIds(int count)
{
    QStringList ids;
    for (int i = 0; i < count; ++i)
        ids << QStringLiteral("tool-%1").arg(i, 2, 10, QLatin1Char('0'));
    return ids;
}

} // namespace

TEST(FeedDumpMode, PrintsEveryEntryOfACompleteFeedAndTellsIncompleteAndFailedRefreshesApart)
{
    const Result<SignatureManager*> created = SignatureManager::create(buildKeys() + QStringLiteral("/root.crt"), nullptr);
    ASSERT_TRUE(created.ok) << created.error.toStdString();
    const std::unique_ptr<SignatureManager> signatureManager(created.value);

    const struct {
        const char* name;
        int publicEntries; // -1: the demo site
        bool online;
        // 30 entries give 0 and 29 give 2, which pins the boundary of a complete feed; an
        // unreachable server gives 1.
        int exitCode;
    } cases[] = {
        { "demo site", -1, true, 0 },
        { "exactly 30 entries", 30, true, 0 },
        { "29 entries", 29, true, 2 },
        { "no server", 0, false, 1 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocalPublisher publisher;
        ASSERT_TRUE(publisher.start(c.publicEntries < 0 ? buildKeys() : QString())) << publisher.errorText().toStdString();
        if (c.publicEntries >= 0) {
            const Result<QByteArray> document
                = LocalPublisher::signFeed(buildKeys(), FeedRefreshFixture::feedJson(toolIds(c.publicEntries)));
            ASSERT_TRUE(document.ok) << document.error.toStdString();
            ASSERT_TRUE(publisher.putFile(PUBLIC, document.value));
        }

        const DumpRun run = dumpFeed(c.online ? publisher.url(QString()).toString() : QStringLiteral("http://127.0.0.1:1"));
        EXPECT_EQ(run.exitCode, c.exitCode);
        if (c.exitCode != 0) {
            EXPECT_TRUE(run.output.isEmpty());
            continue;
        }
        const QByteArray expected = expectedDump(publisher, signatureManager.get());
        EXPECT_EQ(run.output, expected);
        // Compared with a fixed number too, since entries dropped by the loader would be absent
        // from both texts above.
        EXPECT_EQ(run.output.count('\n'), c.publicEntries < 0 ? 36 : c.publicEntries);
    }
}
