// Operations of the page killed (SIGKILL) at many moments, through the real
// manager in a process of its own: after each kill the next start lists only
// whole builds, nothing is lost, and the operation then succeeds.
#include "foundation/JsonEditor.h"
#include "foundation/PublisherServices.h"
#include "inventory/LocalApplicationsFeedLoader.h"
#include "support/JsonLines.h"
#include "support/LocalPublisher.h"
#include "support/ReadOnlyFolder.h"
#include "support/TestFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

namespace {

const QString TOOL = QStringLiteral("demo-chain-tool");
// Enough files that removing or copying a build takes a while.
constexpr int BALLAST_FILES = 600;
constexpr int BALLAST_SIZE = 16 * 1024;
// Kill moments per operation, spread over its undisturbed length;
// AMBREL_KILLS asks for more in a run by hand.
int killCount()
{
    const int asked = qEnvironmentVariableIntValue("AMBREL_KILLS");
    return asked > 0 ? asked : 8;
}

QString compact(const QJsonObject& object) { return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)); }

// Relative path -> size of every file below a build, marker left out.
QMap<QString, qint64> filesOf(const QString& directory)
{
    QMap<QString, qint64> files;
    QDirIterator it(directory, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString relative = QDir(directory).relativeFilePath(it.filePath());
        if (relative != QLatin1String(".feed"))
            files.insert(relative, it.fileInfo().size());
    }
    return files;
}

// Whether a log that a running program appends to holds a text yet,
// reading only what was added since the last look: the tests look every
// millisecond, so that a kill lands where it was planned, and reading the
// whole log each time made the test process the busiest one of its run.
class LogWatch {
public:
    LogWatch(const QString& path, const QString& text)
        : m_file(path)
        , m_text(text.toUtf8())
    {
    }

    bool shows()
    {
        if (!m_file.isOpen() && !m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return false;
        // A log past its size limit starts again from its beginning.
        if (m_file.size() < m_file.pos() && m_file.seek(0))
            m_tail.clear();
        m_tail += m_file.readAll();
        if (m_tail.contains(m_text))
            return true;
        // A text written in two pieces is found once its second piece arrives.
        m_tail = m_tail.right(m_text.size() - 1);
        return false;
    }

private:
    QFile m_file;
    QByteArray m_text;
    QByteArray m_tail;
};

class KilledOperations : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(publisher.start(QStringLiteral(AMBREL_BINARY_DIR "/feed-keys"))) << publisher.errorText().toStdString();
        const Result<void> made = LocalPublisher::demoChain(publisher.rootPath(), publisher.url("").toString(), TOOL, { "1.1", "1.2" });
        ASSERT_TRUE(made.ok) << made.error.toStdString();
        chain = QJsonDocument::fromJson(readFile(publisher.rootPath() + "/demo-chain.json")).object();
        publish(1);
        ASSERT_TRUE(QDir().mkpath(home.filePath("home")));
        ASSERT_TRUE(QDir().mkpath(temporaryFolder()));
    }

    // Publishes builds 1.1 to 1.<count> of the tool, with the patches between
    // them, each entry changed by edit.
    void publish(int count, const std::function<void(QJsonObject&)>& edit = {})
    {
        const QJsonObject feed = LocalPublisher::withFirstEntries(chain, count, edit);
        const Result<QByteArray> signedFeed = LocalPublisher::signFeed(AMBREL_BINARY_DIR "/feed-keys", QJsonDocument(feed).toJson());
        ASSERT_TRUE(signedFeed.ok);
        ASSERT_TRUE(publisher.putFile("/ambrel/feeds/v1/public-feed.feed.xz.signed", signedFeed.value));
    }

    QString settingsFile() const { return home.filePath("home/.settings.json"); }
    // The programs' own temporary location, which holds nothing once one of them has ended.
    QString temporaryFolder() const { return home.filePath("tmp"); }
    QString logFolder() const { return home.filePath("logs"); }
    QString location() const { return JsonEditor::loadJsonFile(settingsFile()).value.value("install_location").toString(); }

    void startProgram(QProcess& program, const QStringList& requests) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home.filePath("home"));
        environment.insert("XDG_DATA_HOME", home.filePath("home/.local/share"));
        environment.insert("XDG_DATA_DIRS", home.filePath("nowhere"));
        environment.insert("TMPDIR", temporaryFolder());
        environment.insert(PublisherServices::DOWNLOAD_SERVER_VARIABLE, publisher.url(QString()).toString());
        environment.insert(PublisherServices::INTERNAL_FEED_SERVER_VARIABLE, publisher.url(QString()).toString());
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QDir(logFolder()).removeRecursively();
        const QStringList arguments = QStringList { "--log-dir", logFolder(), settingsFile() } + requests;
        if (!asOrdinaryUser) {
            program.setProcessEnvironment(environment);
            program.start(AMBREL_API_CALL, arguments);
            return;
        }
        // Everything the program keeps is that user's, what the test wrote included.
        environment.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
        // The test session's display and bus are the superuser's. The
        // offscreen platform leaves its screen at exit, which is Qt's.
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("ASAN_OPTIONS", environment.value("ASAN_OPTIONS") + ":detect_leaks=0");
        environment.remove("DBUS_SESSION_BUS_ADDRESS");
        QDir().mkpath(home.filePath("runtime"));
        QFile::setPermissions(home.filePath("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcess::execute("chown", { "-R", "65534:65534", home.path() });
        program.setProcessEnvironment(environment);
        program.start("setpriv", QStringList { "--reuid=65534", "--regid=65534", "--clear-groups", "--", AMBREL_API_CALL } + arguments);
    }

    // One whole run; its printed lines.
    QList<QJsonObject> run(const QStringList& requests) const
    {
        QProcess program;
        startProgram(program, requests);
        EXPECT_TRUE(program.waitForFinished(300000));
        EXPECT_EQ(program.exitCode(), 0);
        return jsonLines(program.readAllStandardOutput());
    }

    static QStringList errors(const QList<QJsonObject>& lines)
    {
        QStringList texts;
        for (const QJsonObject& line : lines) {
            if (line.value("notification") == "error" || line.contains("failure"))
                texts << line.value("text").toString() + line.value("failure").toString();
        }
        return texts;
    }

    // The package of build 1.1 as a zip of the same tree, beside the tar.gz;
    // the feed entry's package for it, empty when it could not be made.
    QJsonObject zipPackage() const
    {
        QTemporaryDir tree;
        const QString packages = publisher.rootPath() + "/packages";
        const QString zip = packages + "/" + TOOL + "-1.1.zip";
        QFile::remove(zip);
        if (QProcess::execute("tar", { "-xzf", packages + "/" + TOOL + "-1.1.tar.gz", "-C", tree.path() }) != 0)
            return {};
        QProcess zipper;
        zipper.setWorkingDirectory(tree.path());
        zipper.start("zip", QStringList { "-qry", zip } + QDir(tree.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot));
        if (!zipper.waitForFinished(60000) || zipper.exitCode() != 0)
            return {};
        const QByteArray bytes = readFile(zip);
        QJsonObject package = chain.value("entries").toArray().at(0)["package"].toObject();
        package.insert("type", "zip");
        package.insert("url", publisher.url("/packages/" + TOOL + "-1.1.zip").toString());
        package.insert("size", bytes.size());
        package.insert("checksums",
            QJsonArray { QJsonObject { { "alg", "sha-256" },
                { "value", QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()) } } });
        return package;
    }

    QString installRequest(const QString& build) const
    {
        const QJsonObject tool { { "isInstalled", false }, { "application_type", TOOL },
            { "stable", QJsonObject { { "feed_item", QJsonObject { { "major_version", QJsonObject { { "order_value", 4 } } } } } } } };
        const QJsonObject item { { "feed_item",
            QJsonObject {
                { "id", TOOL }, { "build", build }, { "version", "any" }, { "package", QJsonObject { { "type", "tar.gz" } } } } } };
        return compact({ { "method", "installApplication" }, { "tool", tool }, { "item", item } });
    }

    // The page's request naming the installed channel, in a file: on the
    // command line the build folders it names would count as a run of them.
    // The channel is read from the statuses a run answered (statusLines),
    // or from a run of its own when none is given.
    QString channelRequest(const QString& method, const QList<QJsonObject>& statusLines = {}) const
    {
        QJsonObject tool;
        const QList<QJsonObject> lines = statusLines.isEmpty() ? run({ statusRequest() }) : statusLines;
        for (const QJsonObject& line : lines) {
            const QJsonObject model = QJsonDocument::fromJson(line.value("answer").toString().toUtf8()).object();
            for (const QJsonValue& entry : model.value("local").toArray()) {
                if (entry.toObject().value("key").toString() == "local-" + TOOL + "-ch-0")
                    tool = entry.toObject();
            }
        }
        const QString path = home.filePath("request.json");
        QFile file(path);
        if (tool.isEmpty() || !file.open(QIODevice::WriteOnly)
            || file.write(compact({ { "method", method }, { "tool", tool } }).toUtf8()) <= 0)
            return QString();
        return "@" + path;
    }

    static QString statusRequest() { return compact({ { "method", "getApplicationStatuses" } }); }

    static QString moveRequest(const QString& location)
    {
        return compact({ { "method", "saveInstallLocation" }, { "location", location } });
    }

    // What the install location holds: each listed build by its build number.
    QMap<QString, QString> listedBuilds() const
    {
        QMap<QString, QString> builds;
        for (const LocalFeedItem& item : LocalApplicationsFeedLoader(location()).start().value)
            builds.insert(item.getBuild(), item.getInstallDir());
        return builds;
    }

    // Installs build 1.1 and updates the channel to 1.2, which keeps both,
    // with ballast, at `root`; keeps what they hold.
    void installBoth(const QString& root)
    {
        ASSERT_TRUE(JsonEditor::saveJsonFile(settingsFile(), QJsonObject { { "install_location", root } }).ok);
        const QList<QJsonObject> installed = run({ installRequest("1.1") });
        ASSERT_TRUE(errors(installed).isEmpty()) << errors(installed).join('\n').toStdString();
        publish(2);
        const QString update = channelRequest("updateApplication");
        ASSERT_FALSE(update.isEmpty());
        const QList<QJsonObject> updated = run({ update });
        ASSERT_TRUE(errors(updated).isEmpty()) << errors(updated).join('\n').toStdString();
        const QMap<QString, QString> builds = listedBuilds();
        ASSERT_EQ(builds.keys(), (QStringList { "1.1", "1.2" }));
        for (const QString& directory : builds)
            addBallast(directory);
        for (auto it = builds.constBegin(); it != builds.constEnd(); ++it)
            expected.insert(it.key(), filesOf(it.value()));
    }

    // Files enough that removing or copying the build takes a while.
    static void addBallast(const QString& directory)
    {
        const QByteArray ballast(BALLAST_SIZE, 'b');
        for (int i = 0; i < BALLAST_FILES; ++i) {
            QFile file(directory + QStringLiteral("/lib/ballast/%1/part-%2.bin").arg(i / 100).arg(i));
            QDir().mkpath(QFileInfo(file).absolutePath());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(ballast) == ballast.size());
        }
    }

    // What lies in the install tree that no listed build holds: build folders
    // without their marker, channels and application types without a listed
    // build, and anything in a channel but its builds, the files beside them
    // that are theirs alone and its own settings and history. The files
    // inside a listed build are expectListedBuildsWhole's.
    QStringList unlisted() const
    {
        QStringList listed;
        for (const QString& directory : listedBuilds())
            listed << QFileInfo(directory).fileName();
        QStringList found;
        const QDir apps(location() + "/apps");
        constexpr QDir::Filters ALL = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
        for (const QFileInfo& type : apps.entryInfoList(ALL)) {
            bool typeHoldsABuild = false;
            for (const QFileInfo& channel : QDir(type.filePath()).entryInfoList(ALL)) {
                const QStringList names = QDir(channel.filePath()).entryList(ALL);
                bool channelHoldsABuild = false;
                for (const QString& name : names) {
                    const QString build = name.section('.', 0, -2);
                    if (listed.contains(name))
                        channelHoldsABuild = true;
                    else if (name != ".history.json" && name != ".channel.settings.json"
                        && !((name.endsWith(".vmoptions") || name.endsWith(".plugins")) && listed.contains(build)))
                        found << apps.relativeFilePath(channel.filePath() + "/" + name);
                }
                if (!channelHoldsABuild)
                    found << apps.relativeFilePath(channel.filePath());
                typeHoldsABuild = typeHoldsABuild || channelHoldsABuild;
            }
            if (!typeHoldsABuild)
                found << apps.relativeFilePath(type.filePath());
        }
        return found;
    }

    // What a program left in its temporary location.
    QStringList temporaryLeftovers() const
    {
        return QDir(temporaryFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    // Every listed build holds all of its files.
    void expectListedBuildsWhole(const QString& moment) const
    {
        const QMap<QString, QString> builds = listedBuilds();
        for (auto it = builds.constBegin(); it != builds.constEnd(); ++it)
            EXPECT_EQ(filesOf(it.value()), expected.value(it.key())) << "build " << it.key().toStdString() << " " << moment.toStdString();
    }

    // Starts the requests and kills the program `delayMs` after its log shows
    // `startLine`; false when the program ended first.
    bool killAfter(const QStringList& requests, const QString& startLine, qint64 delayMs) const
    {
        QProcess program;
        startProgram(program, requests);
        EXPECT_TRUE(program.waitForStarted(30000));
        LogWatch log(logFolder() + "/log.txt", startLine);
        while (!log.shows()) {
            if (program.waitForFinished(1))
                return false;
        }
        QElapsedTimer since;
        since.start();
        while (since.elapsed() < delayMs) {
            if (program.waitForFinished(1))
                return false;
        }
        program.kill();
        program.waitForFinished(-1);
        return true;
    }

    // How long an undisturbed run takes from `startLine` to its end.
    qint64 lengthOf(const QStringList& requests, const QString& startLine) const
    {
        QProcess program;
        startProgram(program, requests);
        LogWatch log(logFolder() + "/log.txt", startLine);
        while (!log.shows() && program.state() != QProcess::NotRunning)
            program.waitForFinished(1);
        QElapsedTimer timer;
        timer.start();
        program.waitForFinished(300000);
        return timer.elapsed();
    }

    LocalPublisher publisher;
    QTemporaryDir home;
    QMap<QString, QMap<QString, qint64>> expected;
    QJsonObject chain;
    // Runs the program as the unprivileged user the tests play, whose home is then theirs.
    bool asOrdinaryUser = false;
};

// Copies a tree with everything in it (modes, links), as a snapshot.
bool copyTree(const QString& from, const QString& to)
{
    QDir(to).removeRecursively();
    return QProcess::execute("cp", { "-a", from, to }) == 0;
}

} // namespace

TEST_F(KilledOperations, AKilledUninstallLeavesOnlyWholeBuildsListed)
{
    const QString root = home.filePath("root");
    installBoth(root);
    const QString snapshot = home.filePath("snapshot");
    ASSERT_TRUE(copyTree(root, snapshot));
    const QString request = channelRequest("uninstallApplication");
    ASSERT_FALSE(request.isEmpty());
    const qint64 length = lengthOf({ request }, "Action: Uninstall");
    ASSERT_TRUE(listedBuilds().isEmpty());

    const int kills = killCount();
    int killed = 0;
    for (int point = 0; point < kills; ++point) {
        SCOPED_TRACE(point);
        ASSERT_TRUE(copyTree(snapshot, root));
        killed += killAfter({ request }, "Action: Uninstall", length * point / kills) ? 1 : 0;
        const QList<QJsonObject> statuses = run({ statusRequest() });
        expectListedBuildsWhole(QStringLiteral("after kill %1").arg(point));
        EXPECT_EQ(unlisted(), QStringList());
        EXPECT_EQ(temporaryLeftovers(), QStringList());
        // The next uninstall ends the job.
        if (!listedBuilds().isEmpty()) {
            const QString again = channelRequest("uninstallApplication", statuses);
            ASSERT_FALSE(again.isEmpty());
            EXPECT_TRUE(errors(run({ again })).isEmpty());
        }
        EXPECT_TRUE(listedBuilds().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(root + "/apps/" + TOOL + "/ch-0/1.1/.feed"));
    }
    std::printf("uninstall: %d of %d kills hit the running uninstall\n", killed, kills);
}

// An install (of a tar.gz and of a zip), a patch update and a rollback of a
// channel, each killed at many moments from the same state: the next start
// lists only whole builds, and the operation, asked again where it had not
// ended, then succeeds. Each operation is a test of its own, so that they
// run side by side.
class AKilledOperation : public KilledOperations, public ::testing::WithParamInterface<const char*> {
protected:
    struct Row {
        // Brings the tree and the feed to the state the operation starts from.
        std::function<void()> prepare;
        // The request, for the channel as the statuses a run answered show
        // it (none: as a run of its own shows it).
        std::function<QString(const QList<QJsonObject>& statusLines)> request;
        QString startLine;
        // The operation has ended, by the builds listed.
        std::function<bool(const QStringList&)> done;
    };

    Row row(const QString& name, const QString& root)
    {
        const auto has = [](const char* build) { return [build](const QStringList& builds) { return builds.contains(build); }; };
        if (name == "installTarGz")
            return { [this, root] {
                        ASSERT_TRUE(QDir(root).removeRecursively() && QDir().mkpath(root));
                        publish(1);
                    },
                [this](const QList<QJsonObject>&) { return installRequest("1.1"); }, "Action: Install", has("1.1") };
        if (name == "installZip")
            return { [this, root] {
                        ASSERT_TRUE(QDir(root).removeRecursively() && QDir().mkpath(root));
                        const QJsonObject package = zipPackage();
                        ASSERT_FALSE(package.isEmpty());
                        publish(1, [&](QJsonObject& entry) { entry.insert("package", package); });
                    },
                [this](const QList<QJsonObject>&) { return installRequest("1.1"); }, "Action: Install", has("1.1") };
        // The patch copies the build that ballast makes large, and brings 1.2 beside it.
        if (name == "patch")
            return { [this, root] {
                        QDir(root).removeRecursively();
                        publish(1);
                        ASSERT_TRUE(errors(run({ installRequest("1.1") })).isEmpty());
                        addBallast(listedBuilds().value("1.1"));
                        publish(2);
                    },
                [this](const QList<QJsonObject>& statusLines) { return channelRequest("updateApplication", statusLines); },
                "Action: Update", has("1.2") };
        // The rollback starts where an undisturbed patch ends: 1.1 and 1.2, both large.
        return { [this, root] { installBoth(root); },
            [this](const QList<QJsonObject>& statusLines) { return channelRequest("rollbackApplication", statusLines); },
            "Action: Rollback", [](const QStringList& builds) { return !builds.contains("1.2"); } };
    }
};

TEST_P(AKilledOperation, LeavesOnlyWholeBuildsListed)
{
    const QString root = home.filePath("root");
    ASSERT_TRUE(JsonEditor::saveJsonFile(settingsFile(), QJsonObject { { "install_location", root } }).ok);
    const QString before = home.filePath("before");
    const Row row = this->row(QString::fromLatin1(GetParam()), root);
    row.prepare();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(copyTree(root, before));
    const QMap<QString, QString> start = listedBuilds();
    for (auto it = start.constBegin(); it != start.constEnd(); ++it)
        expected.insert(it.key(), filesOf(it.value()));
    const QString request = row.request({});
    ASSERT_FALSE(request.isEmpty());
    // Undisturbed, the operation ends, and its builds are what a whole build holds.
    const qint64 length = lengthOf({ request }, row.startLine);
    ASSERT_TRUE(row.done(listedBuilds().keys()));
    const QMap<QString, QString> after = listedBuilds();
    for (auto it = after.constBegin(); it != after.constEnd(); ++it) {
        if (!start.contains(it.key()))
            expected.insert(it.key(), filesOf(it.value()));
    }

    const int kills = killCount();
    int killed = 0;
    for (int point = 0; point < kills; ++point) {
        SCOPED_TRACE(point);
        ASSERT_TRUE(copyTree(before, root));
        killed += killAfter({ request }, row.startLine, length * point / kills) ? 1 : 0;
        const QList<QJsonObject> statuses = run({ statusRequest() });
        expectListedBuildsWhole(QStringLiteral("after kill %1").arg(point));
        EXPECT_EQ(unlisted(), QStringList());
        EXPECT_EQ(temporaryLeftovers(), QStringList());
        if (!row.done(listedBuilds().keys())) {
            const QString again = row.request(statuses);
            ASSERT_FALSE(again.isEmpty());
            const QList<QJsonObject> lines = run({ again });
            EXPECT_TRUE(errors(lines).isEmpty()) << errors(lines).join('\n').toStdString();
        }
        EXPECT_TRUE(row.done(listedBuilds().keys())) << listedBuilds().keys().join(' ').toStdString();
        expectListedBuildsWhole(QStringLiteral("after the next try, kill %1").arg(point));
    }
    std::printf("%s: %d of %d kills hit the running operation\n", GetParam(), killed, kills);
}

INSTANTIATE_TEST_SUITE_P(InstallPatchOrRollback, AKilledOperation, ::testing::Values("installTarGz", "installZip", "patch", "rollback"),
    [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Within a volume and across volumes (a tmpfs): after each kill the tools are
// whole either at the old place or at the new one, and the settings name
// that place; the next start says what it did, and the move then succeeds.
class AKilledMove : public KilledOperations, public ::testing::WithParamInterface<const char*> { };

TEST_P(AKilledMove, IsDoneOrNotBegun)
{
    const bool acrossVolumes = QString::fromLatin1(GetParam()) == "acrossVolumes";
    struct stat here { };
    struct stat shm { };
    const bool otherVolume
        = stat(home.path().toLocal8Bit().constData(), &here) == 0 && stat("/dev/shm", &shm) == 0 && here.st_dev != shm.st_dev;
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/ambrel-kill-XXXXXX"));
    if (acrossVolumes && (!otherVolume || !elsewhere.isValid())) {
        std::printf("move across volumes skipped: /dev/shm is not a volume of its own\n");
        GTEST_SKIP();
    }
    const QString root = home.filePath("root");
    installBoth(root);
    const QString snapshot = home.filePath("snapshot");
    ASSERT_TRUE(copyTree(root, snapshot));

    const char* name = acrossVolumes ? "across volumes" : "within the volume";
    const QString target = acrossVolumes ? elsewhere.filePath("moved") : home.filePath("moved");
    ASSERT_TRUE(JsonEditor::saveJsonFile(settingsFile(), QJsonObject { { "install_location", root } }).ok);
    const qint64 length = lengthOf({ moveRequest(target) }, "Moving installed tools from");
    ASSERT_EQ(location(), target);
    const int kills = killCount();
    int killed = 0;
    int done = 0;
    for (int point = 0; point < kills; ++point) {
        SCOPED_TRACE(point);
        QDir(target).removeRecursively();
        ASSERT_TRUE(copyTree(snapshot, root));
        ASSERT_TRUE(JsonEditor::saveJsonFile(settingsFile(), QJsonObject { { "install_location", root } }).ok);
        killed += killAfter({ moveRequest(target) }, "Moving installed tools from", length * point / kills) ? 1 : 0;

        // The next start finishes the move or takes it back.
        const QList<QJsonObject> start = run({ statusRequest() });
        const QString at = location();
        EXPECT_TRUE(at == root || at == target) << at.toStdString();
        done += at == target ? 1 : 0;
        EXPECT_EQ(listedBuilds().keys(), (QStringList { "1.1", "1.2" }));
        expectListedBuildsWhole(QStringLiteral("after kill %1").arg(point));
        EXPECT_EQ(unlisted(), QStringList());
        EXPECT_EQ(temporaryLeftovers(), QStringList());
        // Nothing of the tree stays at the other place.
        EXPECT_FALSE(QFileInfo::exists((at == root ? target : root) + "/apps"));
        EXPECT_FALSE(QFileInfo::exists(target + "/.apps-moving-in"));
        EXPECT_FALSE(QFileInfo::exists(home.filePath("home/.install-location-move.json")));
        EXPECT_TRUE(errors(start).isEmpty() || errors(start).first().contains("was interrupted")) << errors(start).join('\n').toStdString();

        // The move itself then goes through.
        if (at != target) {
            EXPECT_TRUE(errors(run({ moveRequest(target) })).isEmpty());
            EXPECT_EQ(location(), target);
        }
        EXPECT_EQ(listedBuilds().keys(), (QStringList { "1.1", "1.2" }));
        expectListedBuildsWhole(QStringLiteral("after the next move, kill %1").arg(point));
        EXPECT_FALSE(QFileInfo::exists(root + "/apps"));
    }
    std::printf("move %s: %d of %d kills hit the running move, %d found done at the next start\n", name, killed, kills, done);
}

INSTANTIATE_TEST_SUITE_P(Moves, AKilledMove, ::testing::Values("withinTheVolume", "acrossVolumes"),
    [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// Packages whose folders and files are read-only (0555 folders, 0444 and
// 0555 files), as read-only stores pack them, run through every operation
// by an ordinary user, whom the modes bind: each succeeds, the builds it
// lists are whole, and nothing it removed or left behind stays: the tree
// holds nothing unlisted, the old place nothing after a move across volumes,
// the temporary folder nothing.
class ReadOnlyPackages : public KilledOperations {
protected:
    // Makes every package of the chain read-only and returns the entries' packages for them.
    QMap<QString, QJsonObject> readOnlyPackages() const
    {
        QMap<QString, QJsonObject> packages;
        for (const QJsonValue& value : chain.value("entries").toArray()) {
            QJsonObject package = value.toObject().value("package").toObject();
            const QString file = publisher.rootPath() + "/packages/" + QUrl(package.value("url").toString()).fileName();
            QTemporaryDir tree;
            const QString script = QStringLiteral("cd '%1' && tar -xzf '%2' && find . -type d -exec chmod 0555 {} + && "
                                                  "find . -type f -perm -u+x -exec chmod 0555 {} + && "
                                                  "find . -type f ! -perm -u+x -exec chmod 0444 {} + && tar -czf '%2' .")
                                       .arg(tree.path(), file);
            if (QProcess::execute("sh", { "-c", script }) != 0)
                return {};
            QProcess::execute("chmod", { "-R", "u+w", tree.path() });
            const QByteArray bytes = readFile(file);
            package.insert("size", bytes.size());
            package.insert("checksums",
                QJsonArray { QJsonObject { { "alg", "sha-256" },
                    { "value", QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()) } } });
            packages.insert(value.toObject().value("build").toString(), package);
        }
        return packages;
    }

    // Runs the requests; they succeed, and the listed builds are `builds`
    // and hold nothing unlisted.
    void expectStep(const char* step, const QStringList& requests, const QStringList& builds)
    {
        SCOPED_TRACE(step);
        const QList<QJsonObject> lines = run(requests);
        EXPECT_TRUE(errors(lines).isEmpty()) << errors(lines).join('\n').toStdString();
        EXPECT_EQ(listedBuilds().keys(), builds);
        EXPECT_EQ(unlisted(), QStringList());
        EXPECT_EQ(temporaryLeftovers(), QStringList());
        for (const QString& directory : listedBuilds()) {
            const QFileInfo bin(directory + "/bin");
            EXPECT_FALSE(bin.permissions() & QFileDevice::WriteOwner) << "the package's modes stay: " << bin.filePath().toStdString();
        }
    }
};

TEST_F(ReadOnlyPackages, GoThroughEveryOperationAsAnOrdinaryUserAndLeaveNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "playing an ordinary user needs the superuser";
    struct stat here { };
    struct stat shm { };
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/ambrel-read-only-XXXXXX"));
    const bool otherVolume = stat(home.path().toLocal8Bit().constData(), &here) == 0 && stat("/dev/shm", &shm) == 0
        && here.st_dev != shm.st_dev && elsewhere.isValid();
    const Result<void> made = LocalPublisher::demoChain(publisher.rootPath(), publisher.url("").toString(), TOOL, { "1.1", "1.2", "1.3" });
    ASSERT_TRUE(made.ok) << made.error.toStdString();
    chain = QJsonDocument::fromJson(readFile(publisher.rootPath() + "/demo-chain.json")).object();
    const QMap<QString, QJsonObject> packages = readOnlyPackages();
    ASSERT_EQ(packages.size(), 3);
    const auto readOnly = [&packages](QJsonObject& entry) { entry.insert("package", packages.value(entry.value("build").toString())); };
    const QString root = home.filePath("root");
    ASSERT_TRUE(JsonEditor::saveJsonFile(settingsFile(), QJsonObject { { "install_location", root } }).ok);
    makeReachable(home.path());
    asOrdinaryUser = true;

    publish(1, readOnly);
    expectStep("install", { installRequest("1.1") }, { "1.1" });
    publish(2, readOnly);
    expectStep("update", { channelRequest("updateApplication") }, { "1.1", "1.2" });
    publish(3, readOnly);
    expectStep("second update", { channelRequest("updateApplication") }, { "1.1", "1.2", "1.3" });
    expectStep("rollback", { channelRequest("rollbackApplication") }, { "1.1", "1.2" });
    // The user's clean-up keeps the current build alone.
    expectStep("clean-up", { compact({ { "method", "purgeOldVersions" } }) }, { "1.2" });
    if (otherVolume) {
        ASSERT_EQ(::chown(QFile::encodeName(elsewhere.path()).constData(), 65534, 65534), 0);
        const QString target = elsewhere.filePath("moved");
        expectStep("move across volumes", { moveRequest(target) }, { "1.2" });
        EXPECT_EQ(location(), target);
        EXPECT_FALSE(QFileInfo::exists(root + "/apps"));
        EXPECT_FALSE(QFileInfo::exists(home.filePath("home/.install-location-move.json")));
    } else {
        std::printf("move across volumes skipped: /dev/shm is not a volume of its own\n");
    }
    expectStep("uninstall", { channelRequest("uninstallApplication") }, {});
    EXPECT_EQ(QDir(location() + "/apps").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}
