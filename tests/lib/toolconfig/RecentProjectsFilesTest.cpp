/*
 * Checks on real folders which recent-projects files are found for a folder pattern, and which
 * projects are read from such a file. The fixture sets the home and configuration variables to
 * folders in a temporary directory before each test, so the lookups work on a tree the test has
 * built. Platform overrides run the Windows and Mac lookups on the same kind of tree. Detection is
 * judged by the projects returned and by the messages recorded meanwhile.
 */
#include "toolconfig/RecentProjectsFiles.h"
#include "model/OstrandProjectSource.h"

#include "feeds/OstrandConfiguration.h"

#include "support/MessageRecorder.h"
#include "support/ScopedEnvironment.h"
#include "support/ScopedPlatformOverride.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

OstrandConfiguration configuration(const QString& pattern, bool showSingleProject = true)
{
    return OstrandConfiguration(QJsonObject {
        { "directory", pattern },
        { "recent_projects_filename", "recentProjects.xml" },
        { "show_single_project", showSingleProject },
    });
}

void writeFile(const QString& filePath, const QByteArray& content, const QDateTime& modified = QDateTime())
{
    // Cleaned as text before any folder is made, so options/../projects becomes projects even
    // while options does not exist yet.
    const QString path = QDir::cleanPath(filePath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
    // Flushed before the time is set: data still in the buffer would be written on closing and
    // would move the modification time again.
    file.flush();
    if (modified.isValid())
        file.setFileTime(modified, QFileDevice::FileModificationTime);
}

bool logged(const MessageRecorder& recorder, QtMsgType type, const QString& fragment)
{
    for (const QString& message : recorder.messages(type)) {
        if (message.contains(fragment))
            return true;
    }
    return false;
}

// A private HOME with an XDG configuration folder beside it.
class RecentProjectsFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        environment.set("HOME", home().toUtf8());
        environment.set("XDG_CONFIG_HOME", config().toUtf8());
    }

    QString home() const { return root.filePath("home"); }
    QString config() const { return root.filePath("cfg"); }
    void makeFolders(const QString& parent, const QStringList& names)
    {
        for (const QString& name : names)
            QDir().mkpath(parent + '/' + name);
    }

    QTemporaryDir root;
    ScopedEnvironment environment;
};

} // namespace

TEST_F(RecentProjectsFiles, ConfigPathsListLegacyFoldersBeforeCurrentOnes)
{
    // In the home folder only names with a leading dot count, and the pattern applies after the
    // dot without regard to case. So .orvaic2019.3 matches OrvaIC*, while .OrvaIU2019.1 and
    // OrvaIC-visible do not.
    makeFolders(home(), { ".orvaic2019.3", ".OrvaIC2018.1", ".OrvaIU2019.1", "OrvaIC-visible", ".config" });
    // In the configuration folder it is the other way round: the name has no dot, and a hidden
    // folder is left out even if the rest would match.
    makeFolders(config() + "/Halvorn", { "orvaic2020.1", ".OrvaIC-hidden", "OrvaIU2020.1" });

    const QStringList paths = getConfigPaths(configuration("OrvaIC*"));
    // ASSERT, because the lines below take the first two paths and the last one.
    ASSERT_EQ(paths.size(), 3) << paths.join('\n').toStdString();
    // Compared as a set, since the order of the two legacy folders among themselves is left open;
    // only their place before the current folder is fixed.
    EXPECT_EQ(QSet<QString>(paths.begin(), paths.begin() + 2),
        (QSet<QString> {
            home() + "/.orvaic2019.3/config/options/recentProjects.xml", home() + "/.OrvaIC2018.1/config/options/recentProjects.xml" }));
    // A current folder holds options directly, while a legacy one has a config folder in between.
    EXPECT_EQ(paths.last(), config() + "/Halvorn/orvaic2020.1/options/recentProjects.xml");

    EXPECT_TRUE(getConfigPaths(configuration("")).isEmpty()) << "no legacy candidates either";

    // Without the variable the lookup falls back to .config in the home folder.
    environment.unset("XDG_CONFIG_HOME");
    makeFolders(home() + "/.config/Halvorn", { "OrvaIC2021.1" });
    EXPECT_EQ(
        getConfigPaths(configuration("OrvaIC2021*")), QStringList { home() + "/.config/Halvorn/OrvaIC2021.1/options/recentProjects.xml" });

    // An empty location must give an empty path, not a config folder below the root. A given
    // location is cleaned of doubled and trailing slashes.
    EXPECT_EQ(getConfigUserLocationPath(configuration("OrvaIC*"), QString()), QString());
    EXPECT_EQ(getConfigUserLocationPath(configuration("OrvaIC*"), "/data//ide/"), "/data/ide/config/options/recentProjects.xml");
}

TEST_F(RecentProjectsFiles, ConfigPathsOfTheOtherPlatforms)
{
    // This legacy folder exists for both blocks below; the Windows list includes it and the Mac
    // list does not.
    makeFolders(home(), { ".OrvaIC1" });
    {
        ScopedPlatformOverride windows(OS::Platform::Windows);
        environment.set("APPDATA", root.filePath("appdata").toUtf8());
        makeFolders(root.filePath("appdata/Halvorn"), { "OrvaIC2" });
        EXPECT_EQ(getConfigPaths(configuration("OrvaIC*")),
            (QStringList { home() + "/.OrvaIC1/config/options/recentProjects.xml",
                root.filePath("appdata/Halvorn/OrvaIC2/options/recentProjects.xml") }));
    }
    {
        // Here the preferences folder is the XDG configuration folder and the
        // application-support folder the runtime folder.
        ScopedPlatformOverride mac(OS::Platform::Mac);
        environment.set("XDG_RUNTIME_DIR", root.path().toUtf8());
        // The hidden folder matches apart from its dot and must not be listed.
        makeFolders(config(), { "OrvaIC3", ".OrvaIC-hidden" });
        makeFolders(root.filePath("Halvorn"), { "OrvaIC4" });
        EXPECT_EQ(getConfigPaths(configuration("OrvaIC*")),
            (QStringList {
                config() + "/OrvaIC3/options/recentProjects.xml", root.filePath("Halvorn/OrvaIC4/options/recentProjects.xml") }));
    }
}

TEST_F(RecentProjectsFiles, DetectsProjectsOfAFile)
{
    const QString work = home() + "/work";
    const QString options = config() + "/Halvorn/OrvaIC1/options";
    const QString file = options + "/recentProjects.xml";
    // Three clearly different times, so each expected project shows where its time came from: the
    // recorded opening, the workspace file or the project file itself.
    const QDateTime opened = QDateTime::fromMSecsSinceEpoch(1600000000000);
    const QDateTime workspaceTime = QDateTime::fromMSecsSinceEpoch(1500000000000);
    const QDateTime fileTime = QDateTime::fromMSecsSinceEpoch(1400000000000);
    const QByteArray iconBytes("\x89PNG-light", 10);
    const QByteArray darkBytes("\x89PNG-dark", 9);

    // The name file wins over the folder name, and the space around the name is trimmed.
    writeFile(work + "/app/.orva/.name", "  Shop\n");
    writeFile(work + "/app/.orva/icon.png", iconBytes);
    // With both icons present the light one is used; the plain project below has only a dark one
    // and gets that.
    writeFile(work + "/app/.orva/icon_dark.png", darkBytes);
    writeFile(work + "/plain/README", "x");
    writeFile(work + "/plain/.orva/workspace.xml", "<project/>", workspaceTime);
    writeFile(work + "/plain/.orva/icon_dark.png", darkBytes);
    // Only the last suffix is cut from a project file's name, so this one becomes app.tar.
    writeFile(work + "/app.tar.ipr", "<project/>", fileTime);
    // The length is given because the text contains a zero byte, where the name is expected to
    // end: Kept.
    writeFile(work + "/nul/.orva/.name", QByteArray("Kept\0dropped", 12));
    writeFile(work + "/nul/.orva/workspace.xml", "<project/>", workspaceTime);
    // The file sits beside options, in the folder that $APPLICATION_CONFIG_DIR$ stands for in the
    // list below. The display path leaves that prefix out.
    writeFile(options + "/../projects/inner/src.txt", "x", fileTime);
    // A folder with nothing but .git counts as empty and is left out.
    QDir().mkpath(work + "/empty/.git");
    // This folder has content but neither a workspace file nor a recorded opening, so no time can
    // be found and it is left out too.
    writeFile(work + "/untimed/README", "x");

    // The list mixes usable and useless entries: a missing folder, an option without a value and
    // an item tag that counts like an option. The nul project is named three times, also in a
    // second list and a second recentPaths option, and still appears once.
    writeFile(file,
        "<application><component name=\"RecentProjectsManager\">\n"
        "<option name=\"recentPaths\"><list>\n"
        "  <option value=\"$USER_HOME$/work/app\"/>\n"
        "  <option value=\"$USER_HOME$/work/missing\"/>\n"
        "  <option/>\n"
        "  <item value=\""
            + work.toUtf8()
            + "/plain\"/>\n"
              "  <option value=\"$USER_HOME$/work/app.tar.ipr\"/>\n"
              "  <option value=\"$USER_HOME$/work/nul\"/>\n"
              "  <option value=\"$USER_HOME$/work/empty\"/>\n"
              "  <option value=\"$USER_HOME$/work/untimed\"/>\n"
              "  <option value=\"$APPLICATION_CONFIG_DIR$/projects/inner/src.txt\"/>\n"
              "</list><list><option value=\"$USER_HOME$/work/nul\"/></list></option>\n"
              "<option name=\"recentPaths\"><list><option value=\"$USER_HOME$/work/nul\"/></list></option>\n"
              "<option name=\"additionalInfo\"><map>\n"
              "  <entry key=\"$USER_HOME$/work/app\"><value><RecentProjectMetaInfo>\n"
              "    <option name=\"projectOpenTimestamp\" value=\"12x\"/>\n"
              "    <option name=\"projectOpenTimestamp\" value=\"1600000000000\"/>\n"
              "  </RecentProjectMetaInfo></value></entry>\n"
              "  <entry key=\""
            + work.toUtf8()
            + "/nul\"><value><RecentProjectMetaInfo>\n"
              "    <option name=\"projectOpenTimestamp\" value=\"1\"/>\n"
              "  </RecentProjectMetaInfo></value></entry>\n"
              "</map></option>\n"
              "</component></application>\n");

    MessageRecorder recorder;
    const QList<Project> projects = OstrandProjectSource::detectProjectsFrom(configuration("OrvaIC*"), file);

    const QString light = "data:image/png;base64," + QString::fromLatin1(iconBytes.toBase64());
    const QString dark = "data:image/png;base64," + QString::fromLatin1(darkBytes.toBase64());
    // The full paths are expected in canonical form, which matters where the temporary folder is
    // reached through a symbolic link.
    const QString canonicalWork = QFileInfo(work).canonicalFilePath();
    const QString inner = QFileInfo(config() + "/Halvorn/OrvaIC1/projects/inner/src.txt").canonicalFilePath();
    // The app project skips 12x and takes the next timestamp. The nul entry is keyed by the
    // absolute path, while the list names it with $USER_HOME$; keys are matched as written, so its
    // timestamp 1 is not used and the workspace time applies.
    const QList<Project> expected {
        Project("Shop", canonicalWork + "/app", "~/work/app", light, opened),
        Project("plain", canonicalWork + "/plain", "~/work/plain", dark, workspaceTime),
        Project("app.tar", canonicalWork + "/app.tar.ipr", "~/work/app.tar.ipr", QString(), fileTime),
        Project("Kept", canonicalWork + "/nul", "~/work/nul", QString(), workspaceTime),
        Project("src", inner, "projects/inner/src.txt", QString(), fileTime),
    };
    ASSERT_EQ(projects.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_EQ(projects.at(i), expected.at(i)) << i;

    EXPECT_TRUE(logged(recorder, QtDebugMsg, "Reading recent projects from " + file));
    EXPECT_TRUE(logged(recorder, QtDebugMsg, "Failed to parse project open timestamp 12x"));
    EXPECT_TRUE(logged(recorder, QtDebugMsg, "$USER_HOME$/work/empty is empty"));
    EXPECT_TRUE(logged(recorder, QtDebugMsg, "Cannot detect last modified time for $USER_HOME$/work/untimed"));
    // A folder that no longer exists is dropped silently, while the empty and the untimed ones
    // leave a message.
    EXPECT_FALSE(logged(recorder, QtDebugMsg, "missing"));
    EXPECT_TRUE(recorder.messages(QtCriticalMsg).isEmpty());
}

TEST_F(RecentProjectsFiles, LoneProjectsAndBadFiles)
{
    const QString work = home() + "/work";
    writeFile(work + "/one.ipr", "x");
    writeFile(work + "/two.ipr", "x");
    const QString options = home() + "/.OrvaIC1/config/options";
    writeFile(options + "/one.xml",
        "<application><option name=\"recentPaths\"><list><option value=\"$USER_HOME$/work/one.ipr\"/></list></option></application>");
    writeFile(options + "/two.xml",
        "<application><option name=\"recentPaths\"><list><option value=\"$USER_HOME$/work/one.ipr\"/>"
        "<option value=\"$USER_HOME$/work/two.ipr\"/></list></option></application>");
    writeFile(options + "/broken.xml", "<application><option name=\"recentPaths\">\n<list></application>");

    EXPECT_EQ(OstrandProjectSource::detectProjectsFrom(configuration("OrvaIC*", true), options + "/one.xml").size(), 1);
    // The switch drops a result of exactly one project; with two projects the same setting keeps
    // both.
    EXPECT_TRUE(OstrandProjectSource::detectProjectsFrom(configuration("OrvaIC*", false), options + "/one.xml").isEmpty());
    EXPECT_EQ(OstrandProjectSource::detectProjectsFrom(configuration("OrvaIC*", false), options + "/two.xml").size(), 2);

    // Recording starts only here, so the messages about the well-formed files do not count.
    MessageRecorder recorder;
    // A file that does not exist is no error: the result is empty, and not even the message about
    // reading it is written.
    EXPECT_TRUE(OstrandProjectSource::detectProjectsFrom(configuration("OrvaIC*"), options + "/absent.xml").isEmpty());
    EXPECT_TRUE(recorder.messages(QtDebugMsg).isEmpty());
    EXPECT_TRUE(recorder.messages(QtCriticalMsg).isEmpty());

    EXPECT_TRUE(OstrandProjectSource::detectProjectsFrom(configuration("OrvaIC*"), options + "/broken.xml").isEmpty());
    // A file that cannot be parsed also gives an empty list, but is reported once as critical,
    // with its path and the line.
    ASSERT_EQ(recorder.messages(QtCriticalMsg).size(), 1);
    EXPECT_TRUE(recorder.messages(QtCriticalMsg).first().startsWith("Failed to parse " + options + "/broken.xml Error at (line 2"));
}
