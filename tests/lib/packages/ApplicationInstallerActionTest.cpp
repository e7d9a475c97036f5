#include "packages/ApplicationInstallerAction.h"

#include "foundation/ProgramTemporaryDir.h"

#include "LyingArchives.h"
#include "PatchFixtures.h"
#include "desktop/SettingsSeams.h"
#include "foundation/ActionProgress.h"
#include "foundation/Logging.h"
#include "foundation/NetworkLogRedaction.h"
#include "foundation/ProgramTemporaryDir.h"
#include "foundation/ProgressManager.h"
#include "foundation/PublisherServices.h"
#include "foundation/SettingsManager.h"
#include "inventory/ChannelSettingsManager.h"
#include "inventory/LocalApplicationsFeedLoader.h"
#include "packages/ApplicationPackagePatcher.h"
#include "packages/ApplicationRunAction.h"
#include "packages/PackageName.h"
#include "support/InMemorySecretStore.h"
#include "support/LocalPublisher.h"
#include "support/MessageRecorder.h"
#include "support/ScopedEnvironment.h"
#include "support/SmallVolume.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>

#include <unistd.h>

namespace {

const QString TOOL = QStringLiteral("demo-ide");

class InstallerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(publisher.start()) << publisher.errorText().toStdString();
        const Result<void> made
            = LocalPublisher::demoChain(publisher.rootPath(), publisher.url("").toString(), TOOL, { "1.1", "1.2", "1.3", "1.4" });
        ASSERT_TRUE(made.ok) << made.error.toStdString();
        const QJsonObject chain = QJsonDocument::fromJson(readFile(publisher.rootPath() + "/demo-chain.json")).object();
        for (const QJsonValue& entry : chain.value("entries").toArray())
            entries.append(entry.toObject());
        for (const QJsonValue& patch : chain.value("patches").toArray())
            patches.append(patch.toObject());
        ASSERT_EQ(entries.size(), 4);
        ASSERT_EQ(patches.size(), 3);
        settings = std::make_unique<SettingsManager>(home.filePath(".settings.json"), nullptr, desktopSettingsSeams(&secrets));
    }

    QString buildDirectory(const QString& build) const { return root.filePath("apps/" + TOOL + "/ch-0/" + build); }

    // `during` runs in the event loop of the installing thread while the install waits.
    InstallResult install(const QJsonObject& entry, const std::optional<InstallPatchSequence>& sequence = std::nullopt,
        bool cancelled = false, const QString& marker = QString(), const std::function<void(ActionProgress*)>& during = {})
    {
        const QString directory = buildDirectory(RemoteFeedItem(entry).getBuild());
        std::unique_ptr<ActionProgress> progress(progressManager.createProgress("install", ActionProgress::NORMAL, true));
        if (cancelled)
            progress->cancel();
        QTimer timer;
        if (during) {
            QObject::connect(&timer, &QTimer::timeout, [&] { during(progress.get()); });
            timer.start(10);
        }
        return ApplicationInstallerAction(RemoteFeedItem(entry), sequence, directory,
            marker.isEmpty() ? LocalFeedItem::getFeedItemFile(directory) : marker, progress.get(), settings.get(), {})
            .start();
    }

    QList<LocalFeedItem> scan() const { return LocalApplicationsFeedLoader(root.path()).start().value; }

    LocalFeedItem installedBase()
    {
        EXPECT_EQ(install(entries[0]).getDetails(), InstallOutcome::INSTALLED);
        const QList<LocalFeedItem> items = scan();
        EXPECT_EQ(items.size(), 1);
        return items.value(0);
    }

    // The paths requested so far, and forgets them.
    QStringList takeRequests()
    {
        QStringList paths;
        for (const QJsonValue& request : publisher.requests())
            paths.append(request.toObject().value("path").toString());
        const QStringList fresh = paths.mid(m_seenRequests);
        m_seenRequests = paths.size();
        return fresh;
    }

    static QString fileName(const QString& url) { return "/packages/" + url.section('/', -1); }
    QString packagePath(int build) const { return fileName(RemoteFeedItem(entries[build]).getDownloadUrl()); }
    QString patchPath(int index) const { return fileName(RemotePatchItem(patches[index]).getDownloadUrl()); }

    QList<RemotePatchItem> chain() const
    {
        return { RemotePatchItem(patches[0]), RemotePatchItem(patches[1]), RemotePatchItem(patches[2]) };
    }

    LocalPublisher publisher;
    QTemporaryDir root;
    QTemporaryDir home;
    InMemorySecretStore secrets;
    ProgressManager progressManager { nullptr, 1000 };
    std::unique_ptr<SettingsManager> settings;
    QList<QJsonObject> entries;
    QList<QJsonObject> patches;

private:
    int m_seenRequests = 0;
};

// The state letter of a process ('T' stopped, 'Z' ended but not reaped);
// 0 when there is none.
char processState(qint64 pid)
{
    const QByteArray stat = readFile(QString("/proc/%1/stat").arg(pid));
    const int end = stat.lastIndexOf(')');
    return end > 0 && stat.size() > end + 2 ? stat.at(end + 2) : 0;
}

// A process that has ended but was not reaped yet counts as ended.
bool isRunning(qint64 pid)
{
    const char state = processState(pid);
    return state != 0 && state != 'Z';
}

// Processes of the group that have not ended.
int processesInGroup(qint64 group)
{
    int count = 0;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray stat = readFile("/proc/" + entry + "/stat");
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        // state, ppid, pgrp
        if (fields.size() > 2 && fields[0] != "Z" && fields[2].toLongLong() == group)
            ++count;
    }
    return count;
}

// Starts its process in a process group of its own, so that what the
// process leaves behind can be found.
class GroupLeader : public QProcess {
protected:
    void setupChildProcess() override { ::setpgid(0, 0); }
};

void expectResult(const InstallResult& result, InstallOutcome outcome, PatchOutcome patchOutcome, const QString& message)
{
    EXPECT_EQ(static_cast<int>(result.getDetails()), static_cast<int>(outcome));
    EXPECT_EQ(static_cast<int>(result.getPatchDetails()), static_cast<int>(patchOutcome));
    EXPECT_EQ(result.getResult().error, message);
}

} // namespace

TEST_F(InstallerTest, FullInstallWritesTheMarkerLastAndASecondRunKeepsTheBuild)
{
    QJsonObject entry = entries[3];
    entry.insert("system-channel", "ch-9"); // in-memory keys never reach the marker
    const InstallResult first = install(entry);
    expectResult(first, InstallOutcome::INSTALLED, PatchOutcome::NOT_PATCHED, "");
    EXPECT_TRUE(first.getResult().ok);
    EXPECT_EQ(takeRequests(), QStringList { packagePath(3) });

    const QString directory = buildDirectory("1.4");
    EXPECT_EQ(QJsonDocument::fromJson(readFile(directory + "/.feed")).object(), entries[3]);
    EXPECT_EQ(readFile(directory + "/build.txt"), "1.4\n");
    EXPECT_TRUE(QFileInfo(directory + "/bin/demo-ide.sh").isExecutable());
    ASSERT_EQ(scan().size(), 1);
    EXPECT_EQ(scan()[0].getBuild(), "1.4");

    const InstallResult second = install(entries[3]);
    expectResult(second, InstallOutcome::ALREADY_PRESENT, PatchOutcome::NOT_PATCHED, "");
    EXPECT_TRUE(second.getResult().ok);
    EXPECT_TRUE(takeRequests().isEmpty());
}

TEST_F(InstallerTest, AppliesAThreePatchChainFromAnInstalledBase)
{
    const LocalFeedItem base = installedBase();
    takeRequests();

    const InstallResult result = install(entries[3], InstallPatchSequence(base, chain()));
    expectResult(result, InstallOutcome::INSTALLED, PatchOutcome::PATCHED, "");
    EXPECT_EQ(takeRequests(), (QStringList { patchPath(0), patchPath(1), patchPath(2) }));

    const QString directory = buildDirectory("1.4");
    EXPECT_EQ(readFile(directory + "/build.txt"), "1.4\n");
    EXPECT_EQ(QJsonDocument::fromJson(readFile(directory + "/.feed")).object(), entries[3]);
    // The base stays as it was.
    EXPECT_EQ(readFile(base.getInstallDir() + "/build.txt"), "1.1\n");
    EXPECT_EQ(scan().size(), 2);

    // The same build with other package digests is built again when a chain is offered.
    QJsonObject otherDigest = entries[3];
    QJsonObject package = otherDigest.value("package").toObject();
    package.insert("checksums", QJsonArray { QJsonObject { { "alg", "sha-256" }, { "value", QString(64, 'a') } } });
    otherDigest.insert("package", package);
    ASSERT_TRUE(writeFile(directory + "/stale.txt", "x"));
    expectResult(install(otherDigest, InstallPatchSequence(base, chain())), InstallOutcome::INSTALLED, PatchOutcome::PATCHED, "");
    EXPECT_FALSE(QFileInfo::exists(directory + "/stale.txt"));
    EXPECT_EQ(QJsonDocument::fromJson(readFile(directory + "/.feed")).object(), otherDigest);
}

TEST_F(InstallerTest, FallsBackToThePackageOnceWhenAPatchFails)
{
    const LocalFeedItem base = installedBase();
    takeRequests();

    // A wrong digest on the second patch.
    QList<RemotePatchItem> broken = chain();
    QJsonObject second = patches[1];
    second.insert("checksums", QJsonArray { QJsonObject { { "alg", "sha-256" }, { "value", QString(64, '0') } } });
    broken[1] = RemotePatchItem(second);
    expectResult(install(entries[3], InstallPatchSequence(base, broken)), InstallOutcome::INSTALLED, PatchOutcome::PATCH_FALLBACK, "");
    EXPECT_EQ(takeRequests(), (QStringList { patchPath(0), patchPath(1), packagePath(3) }));
    EXPECT_EQ(readFile(buildDirectory("1.4") + "/build.txt"), "1.4\n");

    // A patch program that fails: the runtime refuses a patch for another build.
    QList<RemotePatchItem> misordered { RemotePatchItem(patches[1]) };
    const InstallResult fallback = install(entries[2], InstallPatchSequence(base, misordered));
    expectResult(fallback, InstallOutcome::INSTALLED, PatchOutcome::PATCH_FALLBACK, "");
    EXPECT_EQ(takeRequests(), (QStringList { patchPath(1), packagePath(2) }));
    EXPECT_EQ(readFile(buildDirectory("1.3") + "/build.txt"), "1.3\n");
}

TEST_F(InstallerTest, CancelBeforeTheFirstPatchFailsWithoutAnyDownload)
{
    const LocalFeedItem base = installedBase();
    takeRequests();
    const InstallResult result = install(entries[3], InstallPatchSequence(base, chain()), true);
    expectResult(result, InstallOutcome::FAILED, PatchOutcome::PATCH_FAILED, "Canceled");
    EXPECT_EQ(result.getResult().error, "Canceled");
    EXPECT_TRUE(takeRequests().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(buildDirectory("1.4") + "/.feed"));
}

TEST_F(InstallerTest, CancelDuringAPatchDownloadEndsInACancelledFullDownload)
{
    const LocalFeedItem base = installedBase();
    takeRequests();
    ASSERT_TRUE(publisher.setFaults(QJsonObject { { patchPath(0), QJsonObject { { "stall_ms", 60000 } } } }));
    const auto cancelOnceAsked = [&](ActionProgress* progress) {
        for (const QJsonValue& request : publisher.requests()) {
            if (request.toObject().value("path").toString() == patchPath(0))
                progress->cancel();
        }
    };
    const InstallResult result = install(entries[3], InstallPatchSequence(base, chain()), false, QString(), cancelOnceAsked);
    expectResult(result, InstallOutcome::FAILED, PatchOutcome::PATCH_FALLBACK, "Download failed. Download cancelled");
    EXPECT_FALSE(QFileInfo::exists(buildDirectory("1.4") + "/.feed"));
}

TEST_F(InstallerTest, ExistingDirectoryContentDecidesWhatHappens)
{
    struct Case {
        const char* name;
        QByteArray marker; // empty: a directory at the marker path
        QJsonObject entry;
        InstallOutcome outcome;
        QString message;
        bool downloads;
        bool wiped;
    };
    QJsonObject otherDigest = entries[3];
    QJsonObject package = otherDigest.value("package").toObject();
    package.insert("checksums", QJsonArray { QJsonObject { { "alg", "sha-256" }, { "value", QString(64, 'a') } } });
    otherDigest.insert("package", package);
    QJsonObject tooLarge = entries[3];
    package = tooLarge.value("package").toObject();
    const qint64 size = static_cast<qint64>(package.value("size").toDouble());
    package.insert("size", size + 1);
    tooLarge.insert("package", package);

    const QByteArray sameBuild = QJsonDocument(entries[3]).toJson();
    const QList<Case> cases {
        { "same build, same digest", sameBuild, entries[3], InstallOutcome::ALREADY_PRESENT, "", false, false },
        { "same build, other digest", sameBuild, otherDigest, InstallOutcome::ALREADY_PRESENT, "", false, false },
        { "marker of another build", QJsonDocument(entries[0]).toJson(), entries[3], InstallOutcome::INSTALLED, "", true, true },
        { "marker not JSON", "not json", entries[3], InstallOutcome::FAILED, "Invalid marker file. Failed to complete install", false,
            false },
        { "directory at the marker path", "", entries[3], InstallOutcome::FAILED, "Invalid marker file. Failed to complete install", false,
            false },
        { "package shorter than the feed says", "{}", tooLarge, InstallOutcome::FAILED,
            QString("Download failed. Verification error: Downloaded file size mismatch. Expected: %1 actual: %2").arg(size + 1).arg(size),
            true, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString directory = buildDirectory("1.4");
        QDir(directory).removeRecursively();
        ASSERT_TRUE(writeFile(directory + "/keep.txt", "old content"));
        if (c.marker.isEmpty())
            QDir().mkpath(directory + "/.feed");
        else
            ASSERT_TRUE(writeFile(directory + "/.feed", c.marker));
        takeRequests();

        const InstallResult result = install(c.entry);
        expectResult(result, c.outcome, PatchOutcome::NOT_PATCHED, c.message);
        EXPECT_EQ(!takeRequests().isEmpty(), c.downloads);
        EXPECT_EQ(QFileInfo::exists(directory + "/keep.txt"), !c.wiped);
        if (c.outcome != InstallOutcome::FAILED) {
            EXPECT_EQ(QJsonDocument::fromJson(readFile(directory + "/.feed")).object(), c.entry);
        }
    }
}

TEST_F(InstallerTest, TheMarkerWriteNeverFollowsALink)
{
    const QString outsideFile = home.filePath("outside.json");
    const QByteArray outsideContent = QJsonDocument(entries[3]).toJson();
    ASSERT_TRUE(writeFile(outsideFile, outsideContent));
    const QString directory = buildDirectory("1.4");
    ASSERT_TRUE(QDir().mkpath(directory));
    ASSERT_TRUE(QFile::link(outsideFile, directory + "/.feed"));

    expectResult(install(entries[3]), InstallOutcome::ALREADY_PRESENT, PatchOutcome::NOT_PATCHED, "");
    EXPECT_EQ(readFile(outsideFile), outsideContent);
    EXPECT_FALSE(QFileInfo(directory + "/.feed").isSymLink());
    EXPECT_EQ(QJsonDocument::fromJson(readFile(directory + "/.feed")).object(), entries[3]);
}

// Signed package links carry a token, publisher addresses may carry a
// password, feed addresses the user id: the log shows none of them.
TEST_F(InstallerTest, TheLogCarriesNoTokenPasswordOrUserId)
{
    QTemporaryDir logs;
    initialize_logging(true, logs.path());
    {
        ScopedEnvironment environment;
        environment.set(PublisherServices::DOWNLOAD_SERVER_VARIABLE, "http://builder:s3cret-pass@127.0.0.1:8080");
        const PublisherServices services { SelfSettings(QJsonObject()) };
        EXPECT_EQ(services.downloadServer(), PublisherServices::DEFAULT_DOWNLOAD_SERVER);
    }
    QJsonObject entry = entries[3];
    QJsonObject package = entry.value("package").toObject();
    package.insert("url", package.value("url").toString() + "?token=t0ken-secret&uid=u5er-id-42");
    entry.insert("package", package);
    expectResult(install(entry), InstallOutcome::INSTALLED, PatchOutcome::NOT_PATCHED, "");
    qDebug() << "feed" << NetworkLogRedaction::redactUrlText(publisher.url("/feeds/public.json?uid=u5er-id-42&build=1").toString());

    ChannelSettingsManager channelSettings;
    const QList<LocalFeedItem> items = scan();
    ASSERT_EQ(items.size(), 1);
    const Result<void> started = ApplicationRunAction(items.first(), &channelSettings).start({}, false, false);
    EXPECT_TRUE(started.ok) << started.error.toStdString();
    qInstallMessageHandler(nullptr);

    const QByteArray log = readFile(logs.filePath("log.txt"));
    EXPECT_TRUE(log.contains("token=***")) << log.toStdString();
    QDirIterator files(logs.path(), QDir::Files);
    while (files.hasNext()) {
        const QString file = files.next();
        for (const char* secret : { "t0ken-secret", "s3cret-pass", "builder", "u5er-id-42" })
            EXPECT_FALSE(readFile(file).contains(secret)) << file.toStdString() << " holds " << secret;
    }
}

TEST_F(InstallerTest, AMarkerThatCannotBeWrittenLeavesTheInstallIncomplete)
{
    const QString marker = buildDirectory("1.4") + "/build.txt/.feed";
    const InstallResult result = install(entries[3], std::nullopt, false, marker);
    EXPECT_EQ(result.getDetails(), InstallOutcome::INSTALLED);
    EXPECT_FALSE(result.isComplete());
    EXPECT_TRUE(result.getResult().error.startsWith("Unable to create feed file: " + marker + ". "))
        << result.getResult().error.toStdString();
    EXPECT_EQ(readFile(buildDirectory("1.4") + "/build.txt"), "1.4\n");
}

// A failed or cancelled install takes its build folder with it, and the
// channel, type and "apps" folders a first install made; other builds of
// the channel stay. (The failure is a refusal: a server error would be asked
// again.)
TEST_F(InstallerTest, AFailedOrCancelledInstallLeavesNoBuildFolder)
{
    const QString channel = root.filePath("apps/" + TOOL + "/ch-0");
    ASSERT_FALSE(QFileInfo::exists(root.filePath("apps")));
    ASSERT_TRUE(publisher.setFaults(QJsonObject { { packagePath(0), QJsonObject { { "status", 403 } } } }));
    EXPECT_EQ(install(entries[0]).getDetails(), InstallOutcome::FAILED);
    EXPECT_FALSE(QFileInfo::exists(buildDirectory("1.1")));
    EXPECT_FALSE(QFileInfo::exists(channel));
    EXPECT_FALSE(QFileInfo::exists(root.filePath("apps")));

    EXPECT_EQ(install(entries[0], std::nullopt, true).getResult().error, "Download failed. Download cancelled");
    EXPECT_FALSE(QFileInfo::exists(channel));

    ASSERT_TRUE(publisher.setFaults(QJsonObject { { packagePath(1), QJsonObject { { "status", 403 } } } }));
    const LocalFeedItem base = installedBase();
    // The files of a build of that name installed before go with the failed one.
    ASSERT_TRUE(writeFile(buildDirectory("1.2") + ".vmoptions", "-Xmx2g\n"));
    ASSERT_TRUE(writeFile(buildDirectory("1.1") + ".vmoptions", "-Xmx2g\n"));
    EXPECT_EQ(install(entries[1]).getDetails(), InstallOutcome::FAILED);
    EXPECT_FALSE(QFileInfo::exists(buildDirectory("1.2")));
    EXPECT_FALSE(QFileInfo::exists(buildDirectory("1.2") + ".vmoptions"));
    EXPECT_TRUE(QFileInfo::exists(buildDirectory("1.1") + ".vmoptions"));
    EXPECT_TRUE(QFileInfo::exists(base.getInstallDir() + "/.feed"));
}

// A package that understates what a member unpacks to fails the install
// whole: the refusal says why, nothing it unpacked stays, no build is listed.
TEST_F(InstallerTest, AZipUnderstatingAMembersSizeInstallsNoBuild)
{
    QTemporaryDir source;
    ASSERT_TRUE(writeFile(source.filePath("demo/bin/demo-ide.sh"), "#!/bin/sh\n", true));
    ASSERT_TRUE(writeFile(source.filePath("demo/lib/data.bin"), QByteArray(8 << 20, 'x')));
    const QString packageFile = publisher.rootPath() + "/packages/lying.zip";
    QProcess zip;
    zip.setWorkingDirectory(source.path());
    zip.start("zip", { "-qry", packageFile, "demo" });
    ASSERT_TRUE(zip.waitForFinished(60000) && zip.exitCode() == 0);
    ASSERT_TRUE(understateZipMember(packageFile, "demo/lib/data.bin", 904));

    const QByteArray bytes = readFile(packageFile);
    QJsonObject entry = entries[3];
    QJsonObject package = entry.value("package").toObject();
    package.insert("type", "zip");
    package.insert("url", publisher.url("/packages/lying.zip").toString());
    package.insert("size", bytes.size());
    package.insert("checksums",
        QJsonArray { QJsonObject { { "alg", "sha-256" },
            { "value", QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()) } } });
    entry.insert("package", package);

    const InstallResult result = install(entry);
    EXPECT_EQ(result.getDetails(), InstallOutcome::FAILED);
    EXPECT_TRUE(result.getResult().error.startsWith("Failed to extract package. Refused to extract "))
        << result.getResult().error.toStdString();
    EXPECT_TRUE(result.getResult().error.endsWith(": the member 'demo/lib/data.bin' unpacks to more than the 904 bytes it states"))
        << result.getResult().error.toStdString();
    EXPECT_TRUE(scan().isEmpty());
    EXPECT_TRUE(QDir(buildDirectory("1.4")).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
}

// The package's digest is taken while it downloads, resumed or not, and that
// digest decides: an intact package installs, a corrupted one is refused with
// the reading check's words and leaves no build.
TEST_F(InstallerTest, TheDigestTakenWhileDownloadingDecides)
{
    struct Case {
        const char* name;
        int build;
        bool resumed;
        bool corrupted;
    };
    const Case cases[] = {
        { "whole", 0, false, false },
        { "resumed", 1, true, false },
        { "corrupted", 2, false, true },
        { "corrupted and resumed", 3, true, true },
    };
    QJsonObject faults;
    for (const Case& c : cases) {
        const qint64 size = RemoteFeedItem(entries[c.build]).getDownloadSize();
        if (c.resumed)
            faults.insert(packagePath(c.build), QJsonObject { { "drop_after", size / 2 }, { "times", 1 } });
        if (c.corrupted) {
            QFile package(publisher.rootPath() + packagePath(c.build));
            ASSERT_TRUE(package.open(QIODevice::ReadWrite));
            ASSERT_TRUE(package.seek(size / 2));
            const QByteArray byte = package.read(1);
            ASSERT_TRUE(package.seek(size / 2));
            ASSERT_EQ(package.write(QByteArray(1, char(byte.at(0) ^ 0x20))), 1);
        }
    }
    ASSERT_TRUE(publisher.setFaults(faults));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RemoteFeedItem item(entries[c.build]);
        MessageRecorder log;
        const InstallResult result = install(entries[c.build]);
        int ranged = 0;
        for (const QJsonValue& request : publisher.requests()) {
            if (request["path"].toString() == packagePath(c.build) && request["headers"].toObject().contains("Range"))
                ++ranged;
        }
        EXPECT_EQ(ranged > 0, c.resumed) << ranged;
        const QStringList taken
            = log.messages(QtInfoMsg).filter(QRegularExpression("^Checksum of \".*/download\\.temp\" taken while it was written$"));
        EXPECT_EQ(taken.size(), 1) << log.messages(QtInfoMsg).join("\n").toStdString();
        if (!c.corrupted) {
            expectResult(result, InstallOutcome::INSTALLED, PatchOutcome::NOT_PATCHED, "");
            EXPECT_EQ(readFile(buildDirectory(item.getBuild()) + "/build.txt"), (item.getBuild() + "\n").toUtf8());
            continue;
        }
        const QString expected
            = entries[c.build].value("package").toObject().value("checksums").toArray().at(0).toObject().value("value").toString();
        const QByteArray served = readFile(publisher.rootPath() + packagePath(c.build));
        const QString got = QString::fromLatin1(QCryptographicHash::hash(served, QCryptographicHash::Sha256).toHex());
        EXPECT_EQ(result.getDetails(), InstallOutcome::FAILED);
        EXPECT_TRUE(result.getResult().error.startsWith("Download failed. Verification error: Wrong checksum for "))
            << result.getResult().error.toStdString();
        EXPECT_TRUE(result.getResult().error.endsWith(PackageName::of(item) + " expect " + expected + " got " + got))
            << result.getResult().error.toStdString();
        EXPECT_FALSE(QFileInfo::exists(buildDirectory(item.getBuild())));
    }
    EXPECT_EQ(scan().size(), 2);
}

// A full volume is told by the place that lacks room and the room needed:
// the temporary folder the download goes to, or the install location;
// never the program's own folders there, which are gone when the sentence
// is read. Nothing of the install stays.
TEST_F(InstallerTest, AFullVolumeIsToldByItsPlaceAndTheRoomNeeded)
{
    const auto fill = [](const QString& folder) {
        QFile filler(folder + "/filler");
        if (!filler.open(QIODevice::WriteOnly))
            return false;
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) { }
        return true;
    };
    const RemoteFeedItem item(entries[1]);
    {
        const QString temporary = root.filePath("small-tmp");
        ASSERT_TRUE(QDir().mkpath(temporary));
        SmallVolume volume(temporary, 64 * 1024);
        if (!volume.isMounted())
            GTEST_SKIP() << "mounting a small volume needs the superuser";
        ASSERT_TRUE(fill(temporary));
        ScopedEnvironment environment;
        environment.set("TMPDIR", temporary.toUtf8());
        const QString error = install(entries[1]).getResult().error;
        EXPECT_TRUE(error.startsWith("Download failed. Not enough free space for the download of " + PackageName::of(item) + ": it needs "))
            << error.toStdString();
        EXPECT_TRUE(error.endsWith(" free in the temporary folder " + temporary)) << error.toStdString();
        EXPECT_EQ(QDir(temporary).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList { "filler" });
    }
    const QString apps = root.filePath("apps");
    ASSERT_TRUE(QDir().mkpath(apps));
    SmallVolume volume(apps, 64 * 1024);
    ASSERT_TRUE(volume.isMounted());
    ASSERT_TRUE(fill(apps));
    const QString error = install(entries[1]).getResult().error;
    EXPECT_TRUE(error.startsWith("Failed to extract package. Not enough free space to unpack the package: ")) << error.toStdString();
    EXPECT_TRUE(error.endsWith(" free in " + root.path())) << error.toStdString();
    EXPECT_FALSE(error.contains(ProgramTemporaryDir::namePrefix())) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(buildDirectory(item.getBuild())));
}

TEST_F(InstallerTest, TheNextInstallRemovesBuildsLeftWithoutAMarker)
{
    const LocalFeedItem base = installedBase();
    ASSERT_TRUE(writeFile(buildDirectory("1.2") + "/bin/half.sh", "partial"));
    ASSERT_TRUE(writeFile(buildDirectory("1.3") + "/.feed", "unreadable"));
    ASSERT_TRUE(writeFile(root.filePath("apps/" + TOOL + "/ch-0/.history.json"), "{}"));
    // A copy of the base that a kill stopped, marker and all, is never listed.
    const QString copy = root.filePath("apps/" + TOOL + "/ch-0/" + ApplicationPackagePatcher::copyInProgressPrefix() + "1.4");
    ASSERT_TRUE(writeFile(copy + "/.feed", readFile(base.getInstallDir() + "/.feed")));
    ASSERT_EQ(scan().size(), 1);

    EXPECT_EQ(install(entries[3]).getDetails(), InstallOutcome::INSTALLED);
    EXPECT_FALSE(QFileInfo::exists(copy));
    EXPECT_FALSE(QFileInfo::exists(buildDirectory("1.2")));
    EXPECT_TRUE(QFileInfo::exists(buildDirectory("1.3") + "/.feed"));
    EXPECT_TRUE(QFileInfo::exists(base.getInstallDir() + "/.feed"));
    EXPECT_TRUE(QFileInfo::exists(root.filePath("apps/" + TOOL + "/ch-0/.history.json")));
    EXPECT_EQ(scan().size(), 2);
}

TEST_F(InstallerTest, AnInstallKilledMidwayNeverLeavesAMarkerOverAPartialTree)
{
    const LocalFeedItem base = installedBase();
    const QString realTar = QStandardPaths::findExecutable("tar");
    ASSERT_FALSE(realTar.isEmpty());

    struct Case {
        const char* name;
        bool patch;
        // What the extraction's tar does before it stops: "" (real tar),
        // "nothing", "extract"; "forever" never ends by itself.
        QString tar;
    };
    const QList<Case> cases {
        { "after the download", false, "nothing" },
        { "during extraction", false, "extract" },
        { "during patching", true, "" },
        { "with a helper that would run on", false, "forever" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir work;
        const QString pause = work.filePath("paused");
        // The stand-in tar lists with the real one, stops where asked and
        // waits there until the installing process is gone (or forever).
        const QString pidFile = work.filePath("helper.pid");
        const QString list = "case \" $* \" in *' -tvzf '*) exec '" + realTar + "' \"$@\";; esac\n";
        // The helper's pid is written before the stop is signalled: the kill
        // that follows the signal may end the helper at any point after it.
        const QString wait
            = c.tar == "forever" ? "while :; do sleep 0.1; done\n" : "while kill -0 $PPID 2>/dev/null; do sleep 0.1; done\nexit 1\n";
        const QString announce = c.tar == "forever" ? "echo $$ > '" + pidFile + "'\n" : QString();
        const QString stop = announce + ": > '" + pause + "'\n" + wait;
        const QString extract = c.tar == "extract" ? "'" + realTar + "' \"$@\" || exit 1\n" : QString();
        ASSERT_TRUE(writeFile(work.filePath("bin/tar"), ("#!/bin/sh\n" + list + extract + stop).toUtf8(), true));

        QJsonObject request { { "item", entries[3] }, { "installDir", buildDirectory("1.4") } };
        if (c.patch) {
            request.insert("base", QJsonObject { { "entry", base.toJson(false) }, { "dir", base.getInstallDir() } });
            request.insert("patches", QJsonArray { patches[0], patches[1], patches[2] });
        }
        ASSERT_TRUE(writeFile(work.filePath("request.json"), QJsonDocument(request).toJson()));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (!c.tar.isEmpty())
            environment.insert("PATH", work.filePath("bin") + ":" + environment.value("PATH"));
        if (c.patch)
            environment.insert("AMBREL_DEMO_PATCH_PAUSE", pause);
        QProcess probe;
        probe.setProcessEnvironment(environment);
        probe.setProcessChannelMode(QProcess::ForwardedChannels);
        probe.start(AMBREL_INSTALL_PROBE, { work.filePath("request.json"), home.filePath("probe.settings.json") });
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(pause) || probe.state() == QProcess::NotRunning; }, 120000));
        ASSERT_TRUE(QFileInfo::exists(pause)) << "the install ended before the stop";
        probe.kill();
        probe.waitForFinished(-1);
        // The helpers of an install end with it.
        if (c.tar == "forever") {
            const qint64 helper = readFile(pidFile).trimmed().toLongLong();
            ASSERT_GT(helper, 0);
            EXPECT_TRUE(waitUntil([&] { return !isRunning(helper); }, 30000)) << "the helper outlived the install";
        }

        // Only the builds from before the install are listed, and the
        // half-made one carries no marker.
        QStringList builds;
        for (const LocalFeedItem& item : scan())
            builds.append(item.getBuild());
        EXPECT_EQ(builds, QStringList { "1.1" });
        EXPECT_TRUE(QFileInfo::exists(buildDirectory("1.4")));
        EXPECT_FALSE(QFileInfo::exists(buildDirectory("1.4") + "/.feed"));

        // The next install into the channel finishes the job.
        ASSERT_EQ(install(entries[3]).getDetails(), InstallOutcome::INSTALLED);
        EXPECT_EQ(readFile(buildDirectory("1.4") + "/build.txt"), "1.4\n");
        EXPECT_EQ(scan().size(), 2);
        QDir(buildDirectory("1.4")).removeRecursively();
    }
}

// A kill in the moment after a helper was forked, before it runs its
// program, leaves no helper behind waiting for a parent that is gone.
TEST_F(InstallerTest, AnInstallKilledRightAfterStartingAHelperLeavesNoHelper)
{
    QTemporaryDir work;
    const QJsonObject request { { "item", entries[3] }, { "installDir", buildDirectory("1.4") } };
    ASSERT_TRUE(writeFile(work.filePath("request.json"), QJsonDocument(request).toJson()));
    // Every helper the install starts, until an install runs to its end.
    for (int fork = 1;; ++fork) {
        SCOPED_TRACE(fork);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("AMBREL_PROBE_STOP_AT_FORK", QString::number(fork));
        GroupLeader probe;
        probe.setProcessEnvironment(environment);
        probe.setProcessChannelMode(QProcess::ForwardedChannels);
        probe.start(AMBREL_INSTALL_PROBE, { work.filePath("request.json"), home.filePath("probe.settings.json") });
        ASSERT_TRUE(probe.waitForStarted(30000));
        const qint64 pid = probe.processId();
        ASSERT_TRUE(waitUntil([&] { return processState(pid) == 'T' || probe.state() == QProcess::NotRunning; }, 120000));
        if (processState(pid) != 'T') {
            EXPECT_GT(fork, 1) << "the install started no helper";
            probe.waitForFinished(-1);
            QDir(buildDirectory("1.4")).removeRecursively();
            break;
        }
        ::kill(pid_t(pid), SIGKILL);
        probe.waitForFinished(-1);
        EXPECT_TRUE(waitUntil([&] { return processesInGroup(pid) == 0; }, 30000)) << "a helper outlived the install";
        ::kill(-pid_t(pid), SIGKILL);
        QDir(buildDirectory("1.4")).removeRecursively();
    }
}

// A patch runtime that starts a program of its own, which writes on into the
// build in the background: a kill of the install ends the runtime's whole
// process group. The runtime's temporary files lie in a temporary folder of
// the program's, which the next start removes.
TEST_F(InstallerTest, AKilledPatchLeavesNoProcessOfItsRuntimesGroup)
{
    const LocalFeedItem base = installedBase();
    QTemporaryDir work;
    const QString pause = work.filePath("paused");
    const QString facts = work.filePath("runtime.txt");
    const QString runtime = base.getInstallDir() + "/runtime/bin/java";
    ASSERT_TRUE(QFileInfo::exists(runtime));
    const QString script = QStringLiteral("#!/bin/sh\n"
                                          "(while :; do date >> \"$3/late.txt\"; sleep 0.05; done) &\n"
                                          "scratch=$(mktemp -d) || exit 1\n"
                                          "echo $$ $! \"$scratch\" > '%1'\n"
                                          ": > '%2'\n"
                                          "while :; do sleep 0.1; done\n")
                               .arg(facts, pause);
    ASSERT_TRUE(writeFile(runtime, script.toUtf8(), true));
    const QJsonObject request { { "item", entries[3] }, { "installDir", buildDirectory("1.4") },
        { "base", QJsonObject { { "entry", base.toJson(false) }, { "dir", base.getInstallDir() } } },
        { "patches", QJsonArray { patches[0], patches[1], patches[2] } } };
    ASSERT_TRUE(writeFile(work.filePath("request.json"), QJsonDocument(request).toJson()));

    // A temporary location of its own, which no other test's start cleans.
    const QString temporaryLocation = work.filePath("tmp");
    ASSERT_TRUE(QDir().mkpath(temporaryLocation));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TMPDIR", temporaryLocation);
    QProcess probe;
    probe.setProcessEnvironment(environment);
    probe.setProcessChannelMode(QProcess::ForwardedChannels);
    probe.start(AMBREL_INSTALL_PROBE, { work.filePath("request.json"), home.filePath("probe.settings.json") });
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(pause) || probe.state() == QProcess::NotRunning; }, 120000));
    ASSERT_TRUE(QFileInfo::exists(pause)) << "the patch ended before the stop";
    const QStringList started = QString::fromUtf8(readFile(facts)).trimmed().split(' ');
    ASSERT_EQ(started.size(), 3);
    const qint64 group = started[0].toLongLong();
    const qint64 background = started[1].toLongLong();
    const QString scratch = started[2];
    const QString temporary = QFileInfo(scratch).absolutePath();
    EXPECT_EQ(QFileInfo(temporary).absolutePath(), temporaryLocation);
    EXPECT_TRUE(QFileInfo(temporary).fileName().startsWith(ProgramTemporaryDir::namePrefix())) << qPrintable(scratch);
    ASSERT_TRUE(isRunning(background));

    probe.kill();
    probe.waitForFinished(-1);
    EXPECT_TRUE(waitUntil([&] { return processesInGroup(group) == 0; }, 30000)) << "a process of the runtime's group outlived the install";
    EXPECT_FALSE(isRunning(background));
    ::kill(-pid_t(group), SIGKILL);

    ASSERT_TRUE(QFileInfo::exists(scratch));
    ProgramTemporaryDir::removeStale(temporaryLocation);
    EXPECT_FALSE(QFileInfo::exists(temporary));
}

TEST_F(InstallerTest, UnfinishedBuildsGoButTheBuildsPluginsFoldersStay)
{
    installedBase();
    const QString channel = root.filePath("apps/" + TOOL + "/ch-0");
    ASSERT_TRUE(QDir().mkpath(channel + "/1.1.plugins/demo"));
    ASSERT_TRUE(QDir().mkpath(channel + "/1.0/bin"));
    expectResult(install(entries[1]), InstallOutcome::INSTALLED, PatchOutcome::NOT_PATCHED, "");
    EXPECT_TRUE(QFileInfo(channel + "/1.1.plugins/demo").isDir());
    EXPECT_FALSE(QFileInfo::exists(channel + "/1.0"));
    EXPECT_TRUE(QFileInfo::exists(channel + "/1.1/.feed"));
}
