#include "ProgramRun.h"

#include "foundation/FolderTrust.h"
#include "support/LocalPublisher.h"
#include "support/RecordingScript.h"
#include "support/ServiceAddresses.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString CHAIN_TOOL = QStringLiteral("demo-chain-tool");

QString compact(const QJsonObject& object) { return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)); }

// The page's install request for a build of a tool whose stable offer is of
// major version 4.
QString installRequest(const QString& type, const QString& build)
{
    const QJsonObject offer { { "feed_item", QJsonObject { { "major_version", QJsonObject { { "order_value", 4 } } } } } };
    const QJsonObject item { { "feed_item",
        QJsonObject { { "id", type }, { "build", build }, { "version", "any" }, { "package", QJsonObject { { "type", "tar.gz" } } } } } };
    const QJsonObject tool { { "isInstalled", false }, { "application_type", type }, { "stable", offer } };
    return compact({ { "method", "installApplication" }, { "tool", tool }, { "item", item } });
}

// The entries below `home` (links aside) that the group or others can write to.
QStringList openToOthers(const QString& home)
{
    QStringList found;
    QDirIterator entries(home, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        struct stat info { };
        if (::lstat(QFile::encodeName(path).constData(), &info) == 0 && !S_ISLNK(info.st_mode) && (info.st_mode & 022) != 0)
            found << QStringLiteral("%1 %2").arg(QString::number(info.st_mode & 07777, 8), path);
    }
    return found;
}

// A user's session as the table sets it: its umask and, for a primary group
// that other accounts share, that group.
struct Session {
    const char* name;
    const char* umask;
    const char* sharedGroup; // empty: the user's own
};

// The program and its page API helper run in a private home under one
// session: the first start, which installs the program's own copy; that
// copy's desktop integration; installs, an update and a move of the tools.
class ProgramModes : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(publisher.start(QStringLiteral(AMBREL_BINARY_DIR "/feed-keys"))) << publisher.errorText().toStdString();
        home = temp.filePath("home");
        stubs = temp.filePath("stubs");
        ASSERT_TRUE(writeRecordingScript(stubs + "/xdg-mime", "xdg-mime", temp.filePath("starts.txt")));
        ASSERT_TRUE(writeRecordingScript(stubs + "/update-icon-caches", "update-icon-caches", temp.filePath("starts.txt")));
    }

    QString data() const { return home + "/.local/share/Halvorn/Ambrel"; }

    // The command that runs a program under the session.
    static QStringList wrapper(const Session& session)
    {
        QStringList command;
        if (*session.sharedGroup != '\0')
            command << "setpriv"
                    << "--regid" << QString::fromLatin1(session.sharedGroup) << "--clear-groups"
                    << "--";
        return command << "sh"
                       << "-c" << QStringLiteral("umask %1 && exec \"$@\"").arg(QLatin1String(session.umask)) << "sh";
    }

    std::unique_ptr<ProgramRun> makeRun(const Session& session, const QString& program)
    {
        auto run = std::make_unique<ProgramRun>(home, program);
        run->wrapIn(wrapper(session));
        run->useServicesAt(publisher.url(QString()).toString());
        run->environment().insert("PATH", stubs + ":" + run->environment().value("PATH"));
        return run;
    }

    // One run of the page API helper over the program's settings; its printed lines.
    QList<QJsonObject> apiCall(const Session& session, const QStringList& requests)
    {
        QProcessEnvironment environment = privateHomeEnvironment(home);
        pointServicesAt(environment, publisher.url(QString()).toString());
        QProcess helper;
        helper.setProcessEnvironment(environment);
        helper.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QStringList command = wrapper(session) + QStringList { AMBREL_API_CALL, data() + "/.settings.json" } + requests;
        helper.start(command.first(), command.mid(1));
        EXPECT_TRUE(helper.waitForFinished(180000));
        EXPECT_EQ(helper.exitCode(), 0);
        QList<QJsonObject> lines;
        for (const QByteArray& line : helper.readAllStandardOutput().split('\n')) {
            if (!line.isEmpty())
                lines << QJsonDocument::fromJson(line).object();
        }
        return lines;
    }

    static QStringList notifications(const QList<QJsonObject>& lines)
    {
        QStringList texts;
        for (const QJsonObject& line : lines) {
            if (line.contains("notification"))
                texts << line.value("text").toString();
        }
        return texts;
    }

    // Publishes the first `count` builds of the chain tool, patches between them.
    void publishChain(int count)
    {
        const Result<void> made
            = LocalPublisher::demoChain(publisher.rootPath(), publisher.url(QString()).toString(), CHAIN_TOOL, { "1.1", "1.2" });
        ASSERT_TRUE(made.ok) << made.error.toStdString();
        QJsonObject feed = QJsonDocument::fromJson(readFile(publisher.rootPath() + "/demo-chain.json")).object();
        QJsonArray entries = feed.value("entries").toArray();
        while (entries.size() > count)
            entries.removeLast();
        feed.insert("entries", entries);
        ASSERT_TRUE(publisher.publishFeed(AMBREL_BINARY_DIR "/feed-keys", LocalPublisher::PUBLIC_FEED, feed).ok);
    }

    // The update request of the chain tool's first channel, in a file: a
    // command line naming its build would count as a run of that build.
    QString updateRequest(const Session& session)
    {
        QJsonObject tool;
        for (const QJsonObject& line : apiCall(session, { compact({ { "method", "getApplicationStatuses" } }) })) {
            const QJsonObject model = QJsonDocument::fromJson(line.value("answer").toString().toUtf8()).object();
            for (const QJsonValue& entry : model.value("local").toArray()) {
                if (entry.toObject().value("key").toString() == "local-" + CHAIN_TOOL + "-ch-0")
                    tool = entry.toObject();
            }
        }
        const QString path = temp.filePath("update.json");
        QFile file(path);
        if (tool.isEmpty() || !file.open(QIODevice::WriteOnly)
            || file.write(compact({ { "method", "updateApplication" }, { "tool", tool } }).toUtf8()) <= 0)
            return QString();
        return "@" + path;
    }

    LocalPublisher publisher;
    QTemporaryDir temp;
    QString home;
    QString stubs;
};

} // namespace

// Under a umask that opens new files to the group or to everyone, and with a
// primary group other accounts share, nothing the program makes for itself
// is open to other writers: its data folder (the default install location,
// which then passes its own check and takes installs), logs, its own copy,
// its desktop entries, settings, the agreement's copy and the install tree
// through installs, an update and a move.
TEST_F(ProgramModes, NothingTheProgramMakesIsOpenToOtherWritersWhateverTheUmask)
{
    const Session sessions[] = {
        { "umask 000", "000", "" },
        { "umask 002 with a shared primary group", "002", "nogroup" },
        { "umask 022", "022", "" },
    };
    for (const Session& session : sessions) {
        SCOPED_TRACE(session.name);
        if (*session.sharedGroup != '\0' && geteuid() != 0) {
            ADD_FAILURE() << "a shared primary group needs the superuser";
            continue;
        }
        ASSERT_TRUE(QDir(home).removeRecursively());
        // A first start outside the program's own bin folder installs itself
        // there: the copy keeps no group write bit its source had.
        auto first = makeRun(session, QStringLiteral(AMBREL_PROGRAM));
        ASSERT_TRUE(QDir(home + "/.local").removeRecursively());
        const QString appImage = temp.filePath("Downloads/halvorn-ambrel.AppImage");
        ASSERT_TRUE(writeRecordingScript(appImage, "installed copy", temp.filePath("starts.txt")));
        ASSERT_TRUE(QFile::setPermissions(appImage, QFile::permissions(appImage) | QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup));
        first->environment().insert("APPIMAGE", appImage);
        first->startBare();
        ASSERT_TRUE(first->waitForExit(120000)) << first->diagnostics().toStdString();
        EXPECT_EQ(first->exitCode(), 0) << first->diagnostics().toStdString();
        const QString installed = data() + "/bin/halvorn-ambrel";
        ASSERT_EQ(readFile(installed), readFile(appImage));
        EXPECT_FALSE(QFile::permissions(installed).testFlag(QFile::WriteGroup));
        EXPECT_EQ(FolderTrust::problem(data()), QString());

        // The copy integrates into the desktop; a hard link runs the program
        // from there as a copy would (and is the test's, not the program's).
        ASSERT_TRUE(QFile::remove(installed));
        ASSERT_EQ(::link(AMBREL_PROGRAM, QFile::encodeName(installed).constData()), 0);
        auto integration = makeRun(session, installed);
        integration->start({ "--integrate-into-system" });
        ASSERT_TRUE(integration->waitForExit(120000)) << integration->diagnostics().toStdString();
        EXPECT_EQ(integration->exitCode(), 0) << integration->diagnostics().toStdString();
        EXPECT_TRUE(QFileInfo::exists(home + "/.config/autostart/halvorn-ambrel.desktop"));
        EXPECT_TRUE(QFileInfo::exists(home + "/.local/share/applications/halvorn-ambrel.desktop"));

        // Installs into the default location, an update by patch and a move.
        const Result<QJsonObject> demoFeed = publisher.demoFeed();
        ASSERT_TRUE(demoFeed.ok && publisher.publishFeed(AMBREL_BINARY_DIR "/feed-keys", LocalPublisher::PUBLIC_FEED, demoFeed.value).ok);
        const QString consent = compact({ { "method", "hvPrivacyPolicyAccepted" }, { "accepted", true }, { "statistics", true } });
        EXPECT_EQ(notifications(apiCall(session, { consent, installRequest("demo-ide", "261.2300.15") })),
            QStringList { "Demo IDE 2026.1.1 installed" });
        EXPECT_TRUE(QFileInfo::exists(home + "/.local/share/Halvorn/PrivacyPolicy/eua.cached"));
        publishChain(1);
        apiCall(session, { installRequest(CHAIN_TOOL, "1.1") });
        publishChain(2);
        const QString update = updateRequest(session);
        ASSERT_FALSE(update.isEmpty());
        EXPECT_EQ(notifications(apiCall(session, { update })), QStringList { CHAIN_TOOL + " 1.2 installed" });
        EXPECT_TRUE(QFileInfo::exists(data() + "/apps/" + CHAIN_TOOL + "/ch-0/1.2/.feed"));
        const QString moved = home + "/tools";
        apiCall(session, { compact({ { "method", "saveInstallLocation" }, { "location", moved } }) });
        EXPECT_TRUE(QFileInfo::exists(moved + "/apps/demo-ide/ch-0/261.2300.15/.feed"));

        QStringList open = openToOthers(home);
        open.erase(
            std::remove_if(open.begin(), open.end(), [&](const QString& entry) { return entry.endsWith(" " + installed); }), open.end());
        EXPECT_EQ(open, QStringList());
    }
}
