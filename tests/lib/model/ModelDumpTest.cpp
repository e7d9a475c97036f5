// Runs the model-dump program over prepared install trees: the whole road from
// files on disk through the registry, filters and builder to the page model.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Describes one build as the feed does. The quality is the one filterSettings() asks for, so a
// channel with those settings lets these builds through. The default size of 10000 is far above
// the patch sizes used below, which makes patching the cheaper way.
QJsonObject entry(const QString& type, const QString& code, const QString& build, qint64 size = 10000)
{
    return QJsonObject {
        { "id", type },
        { "name", type + " tool" },
        { "version", build },
        { "build", build },
        { "quality", QJsonObject { { "name", "release" }, { "order_value", 1 } } },
        { "major_version", QJsonObject { { "name", "1.x" }, { "order_value", 1 } } },
        { "package", QJsonObject { { "type", "tar.gz" }, { "os", "linux" }, { "size", static_cast<double>(size) }, { "url", "" } } },
        { "ostrand_platform", QJsonObject { { "product_code", code }, { "java_path", "runtime/bin/java" } } },
    };
}

// One step from a build to another. Steps can be chained, so the sizes given here decide which way
// an update takes.
QJsonObject patch(const QString& type, const QString& from, const QString& to, qint64 size)
{
    return QJsonObject { { "application_id", type }, { "from_build", from }, { "to_build", to }, { "size", static_cast<double>(size) },
        { "type", "ostrand_patch" }, { "os", "linux" }, { "url", "" } };
}

QJsonObject filterSettings(const QString& type)
{
    return QJsonObject { { "filter",
        QJsonObject { { "application_type", type }, { "quality_filter", QJsonObject { { "name", "release" }, { "order_value", 1 } } } } } };
}

// Keeps everything the program reads or writes inside one temporary directory: installs under
// root/apps/type/channel/build, desktop entries under share, and the home directory. Tests lay out
// files first and then call dump(), which can be repeated on the same tree.
class ModelDumpTest : public ::testing::Test {
protected:
    QString path(const QString& relative) const { return dir.filePath(relative); }
    QString channelDir(const QString& type, const QString& channel) const { return path("root/apps/" + type + "/" + channel); }

    // Creates missing parent directories, so callers can name deep paths at once. A failed ASSERT
    // leaves this helper only; the calling test goes on.
    void write(const QString& file, const QByteArray& content) const
    {
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_EQ(out.write(content), content.size());
    }
    void writeJson(const QString& file, const QJsonObject& object) const { write(file, QJsonDocument(object).toJson()); }
    // A file that can't be opened reads as empty, so a missing file shows up as a failed
    // comparison.
    QByteArray read(const QString& file) const
    {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

    // A build as the installer leaves it, with the runtime that patches need.
    void installed(const QString& type, const QString& code, const QString& channel, const QString& build) const
    {
        const QString folder = channelDir(type, channel) + "/" + build;
        writeJson(folder + "/.feed", entry(type, code, build));
        write(folder + "/runtime/bin/java", "#!/bin/sh\n");
        // The path is the java_path named in entry(), and the file is made executable so that it
        // can pass for a runtime.
        QFile::setPermissions(folder + "/runtime/bin/java", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        write(folder + "/lib/app.jar", QByteArray(100, 'x'));
    }

    // A tool unpacked by hand and registered with a desktop entry.
    void elsewhere(const QString& folder, const QString& code, const QString& build) const
    {
        // There is no .feed here, so product and build have to come from this text, for example
        // "ID-0.9". The desktop entry leads to the folder through its Exec line. Its file name is
        // fixed, so a second call would replace the first registration.
        write(folder + "/build.txt", (code + "-" + build).toUtf8());
        write(path("share/applications/tool.desktop"),
            "[Desktop Entry]\nType=Application\nName=Tool\nStartupWMClass=halvorn-tool\nExec=" + folder.toUtf8() + "/bin/tool.sh\n");
    }

    // Writes the feed, runs the program over the tree and returns the page it prints. Output that
    // can't be parsed gives an empty object along with a failed expectation that shows the
    // program's error output.
    QJsonObject dump(const QJsonObject& feed)
    {
        writeJson(path("feed.json"), feed);
        QProcess process;
        // Starts from the real environment and then points the home and data directories into the
        // temporary tree. Otherwise desktop entries of the machine running the tests could turn up
        // as detected tools.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", path("home"));
        environment.insert("XDG_DATA_HOME", path("share"));
        environment.insert("XDG_DATA_DIRS", path("nowhere"));
        // In a build with the address sanitizer, a leak report would change the exit code, which
        // is checked below.
        environment.insert("ASAN_OPTIONS", "detect_leaks=0");
        process.setProcessEnvironment(environment);
        process.start(
            AMBREL_MODEL_DUMP, { "--settings", path("settings/.settings.json"), "--feed", path("feed.json"), "--root", path("root") });
        // The output is read only after the program has ended, so the parser gets the complete
        // document.
        EXPECT_TRUE(process.waitForFinished(60000));
        const QByteArray errors = process.readAllStandardError();
        EXPECT_EQ(process.exitCode(), 0) << errors.toStdString();
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(process.readAllStandardOutput(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << errors.toStdString();
        return document.object();
    }

    QTemporaryDir dir;
};

// Every "type build" of a feed item anywhere in the page model.
void collectFeedItems(const QJsonValue& value, QStringList& found)
{
    if (value.isArray()) {
        for (const QJsonValue& element : value.toArray())
            collectFeedItems(element, found);
        return;
    }
    if (!value.isObject())
        return;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() == "feed_item" && it.value().isObject()) {
            const QJsonObject item = it.value().toObject();
            found << item.value("id").toString() + " " + item.value("build").toString();
        }
        // Goes on into each value, the feed item just noted included, so builds nested in updates
        // or version lists are found too. Repeated builds stay in the list, which does no harm to
        // checks for absence.
        collectFeedItems(it.value(), found);
    }
}

// Expects exactly one entry of the type. With none it returns an empty object, so the caller's
// checks fail without a crash; with several it returns the last.
QJsonObject onlyWithType(const QJsonArray& entries, const QString& type)
{
    QJsonObject match;
    int count = 0;
    for (const QJsonValue& value : entries) {
        const QJsonObject feedItem = value.toObject().value("feed_item").toObject();
        if (feedItem.value("id").toString() == type) {
            match = value.toObject();
            ++count;
        }
    }
    EXPECT_EQ(count, 1) << type.toStdString();
    return match;
}

// Lists the builds in the order the page offers them. An empty or absent "versions" gives an empty
// list.
QStringList versionBuilds(const QJsonObject& remoteEntry)
{
    QStringList builds;
    for (const QJsonValue& version : remoteEntry.value("versions").toArray())
        builds << version.toObject().value("feed_item").toObject().value("build").toString();
    return builds;
}

} // namespace

TEST_F(ModelDumpTest, PageModelOfManagedAndDetectedTools)
{
    installed("IDE", "ID", "ch-0", "1.0");
    writeJson(channelDir("IDE", "ch-0") + "/.channel.settings.json", filterSettings("IDE"));
    installed("Editor", "ED", "ch-0", "2.0");
    writeJson(channelDir("Editor", "ch-0") + "/.channel.settings.json", filterSettings("Editor"));
    // Carries the same product code as the managed IDE, yet it must appear under "manual" and not
    // as a further build of that channel.
    elsewhere(path("opt/ide"), "ID", "0.9");

    // Without the expiry date, 3.0 would be the newest Editor build; as it has passed, the update
    // has to be 2.5.
    QJsonObject expired = entry("Editor", "ED", "3.0");
    expired.insert("expires", "2001-01-01T00:00:00Z");
    const QJsonObject feed {
        { "entries",
            QJsonArray { entry("IDE", "ID", "2.0"), entry("IDE", "ID", "1.9"), entry("IDE", "ID", "1.0"), expired,
                entry("Editor", "ED", "2.5"), entry("Viewer", "VW", "1.0"), entry("Ambrel", "AM", "5.0"),
                entry("VisualStudio2022", "VS", "17.0") } },
        { "patches",
            QJsonArray { patch("IDE", "1.0", "1.5", 100), patch("IDE", "1.5", "2.0", 200), patch("IDE", "1.0", "2.0", 900),
                patch("Ambrel", "4.0", "5.0", 10) } },
    };

    const QJsonObject model = dump(feed);

    QStringList items;
    collectFeedItems(model, items);
    // None of these may appear anywhere in the page: Editor 3.0 has expired, IDE 1.9 gives way to
    // 2.0, and the other two are dropped although the feed lists them, one even with a patch.
    for (const QString& absent :
        { QStringLiteral("Editor 3.0"), QStringLiteral("IDE 1.9"), QStringLiteral("Ambrel 5.0"), QStringLiteral("VisualStudio2022 17.0") })
        EXPECT_FALSE(items.contains(absent)) << absent.toStdString();

    const QJsonArray local = model.value("local").toArray();
    ASSERT_EQ(local.size(), 2);
    const QJsonObject ideUpdate = onlyWithType(local, "IDE").value("default_update").toObject();
    EXPECT_EQ(ideUpdate.value("feed_item").toObject().value("build").toString(), "2.0");
    // Two patch routes lead from 1.0 to 2.0: the direct one of 900, and one through 1.5 of 100 +
    // 200 = 300. The smaller sum wins, hence two patches and a size of 300. That 1.5 is not among
    // the feed's entries doesn't matter.
    EXPECT_TRUE(ideUpdate.value("use_patch").toBool());
    EXPECT_EQ(ideUpdate.value("patches_count").toInt(), 2);
    EXPECT_EQ(ideUpdate.value("size").toDouble(), 300);
    const QJsonObject editorUpdate = onlyWithType(local, "Editor").value("default_update").toObject();
    EXPECT_EQ(editorUpdate.value("feed_item").toObject().value("build").toString(), "2.5");
    // The feed has no patch for Editor, so its update is a full package.
    EXPECT_FALSE(editorUpdate.value("use_patch").toBool());

    const QJsonArray manual = model.value("manual").toArray();
    ASSERT_EQ(manual.size(), 1);
    EXPECT_EQ(manual.first().toObject().value("feed_item").toObject().value("build").toString(), "0.9");
    EXPECT_TRUE(manual.first().toObject().value("promoteUninstall").toBool());

    // IDE and Editor are installed, so their offers belong in remote_other, each reduced to a
    // single build. Viewer is not installed and is the only one left for "remote".
    EXPECT_EQ(versionBuilds(onlyWithType(model.value("remote_other").toArray(), "IDE")), QStringList { "2.0" });
    EXPECT_EQ(versionBuilds(onlyWithType(model.value("remote_other").toArray(), "Editor")), QStringList { "2.5" });
    const QJsonArray remote = model.value("remote").toArray();
    ASSERT_EQ(remote.size(), 1);
    EXPECT_EQ(versionBuilds(onlyWithType(remote, "Viewer")), QStringList { "1.0" });
    EXPECT_EQ(model.value("old_versions").toObject().value("size").toString(), "0.0 bytes");
}

TEST_F(ModelDumpTest, MigratesTheActiveBuildTrackerOfEveryChannelOnce)
{
    // The tracked build is the oldest of two for IDE and the middle one of three for Editor.
    // Neither taking the newest build nor taking the first in the list would satisfy both
    // channels.
    const struct {
        QString type;
        QString code;
        QStringList builds;
        QString tracked;
    } channels[] = {
        { "IDE", "ID", { "1.0", "2.0" }, "1.0" },
        { "Editor", "ED", { "2.0", "2.5", "3.0" }, "2.5" },
    };
    QJsonArray entries;
    for (const auto& channel : channels) {
        for (const QString& build : channel.builds)
            installed(channel.type, channel.code, "ch-0", build);
        // Puts the tracked build first and keeps the others in their order; for Editor this gives
        // 2.5, 2.0, 3.0.
        QStringList order { channel.tracked };
        for (const QString& build : channel.builds) {
            if (build != channel.tracked)
                order << build;
        }
        // The filter and install_automatically are there to show that migration removes its own
        // key and leaves the rest of the file's keys in place.
        QJsonObject settings = filterSettings(channel.type);
        settings.insert("active-application", QJsonObject { { "builds", QJsonArray::fromStringList(order) } });
        settings.insert("install_automatically", false);
        writeJson(channelDir(channel.type, "ch-0") + "/.channel.settings.json", settings);
        // The feed offers the newest build, which is already on disk, while the channel must go on
        // showing the tracked one.
        entries.append(entry(channel.type, channel.code, channel.builds.last()));
    }

    const QJsonObject first = dump(QJsonObject { { "entries", entries }, { "patches", QJsonArray() } });

    QHash<QString, QByteArray> files;
    for (const auto& channel : channels) {
        const QString settingsFile = channelDir(channel.type, "ch-0") + "/.channel.settings.json";
        const QString historyFile = channelDir(channel.type, "ch-0") + "/.history.json";
        const QJsonObject settings = QJsonDocument::fromJson(read(settingsFile)).object();
        EXPECT_FALSE(settings.contains("active-application")) << channel.type.toStdString();
        EXPECT_TRUE(settings.contains("filter"));
        EXPECT_TRUE(settings.contains("install_automatically"));
        const QByteArray history = read(historyFile);
        // Counts one recorded action per build: two for IDE and three for Editor.
        EXPECT_EQ(history.count("\"action\""), channel.builds.size()) << history.toStdString();
        const QJsonObject page = onlyWithType(first.value("local").toArray(), channel.type);
        EXPECT_EQ(page.value("feed_item").toObject().value("build").toString(), channel.tracked);
        // Both files are kept as they stand after the first run, to be compared byte by byte after
        // the second.
        files.insert(settingsFile, read(settingsFile));
        files.insert(historyFile, history);
    }

    // Runs on the tree the first run left behind. Migrating again would add actions or rewrite the
    // settings, and either would show in the stored bytes.
    const QJsonObject second = dump(QJsonObject { { "entries", entries }, { "patches", QJsonArray() } });
    for (auto it = files.constBegin(); it != files.constEnd(); ++it)
        EXPECT_EQ(read(it.key()), it.value()) << it.key().toStdString();
    for (const auto& channel : channels) {
        const QJsonObject page = onlyWithType(second.value("local").toArray(), channel.type);
        EXPECT_EQ(page.value("feed_item").toObject().value("build").toString(), channel.tracked);
    }
}

TEST_F(ModelDumpTest, ExtensionSuiteChannelsCarryAnEmptyVelmarkSection)
{
    installed("IDE", "ID", "ch-0", "1.0");
    // The section comes only from the installed build's own description, as the feed passed below
    // lists just the IDE. The file is written directly because installed() would describe the
    // build without it.
    QJsonObject suite = entry("Suite", "SU", "1.0");
    suite.insert("velmark", QJsonObject { { "first_install_arguments", QJsonArray { "/i" } } });
    const QString suiteFolder = channelDir("Suite", "ch-0") + "/1.0";
    writeJson(suiteFolder + "/.feed", suite);

    const QJsonArray local = dump(QJsonObject { { "entries", QJsonArray { entry("IDE", "ID", "1.0") } } }).value("local").toArray();
    ASSERT_EQ(local.size(), 2);
    const QJsonObject suiteModel = onlyWithType(local, "Suite").value("settings_model").toObject();
    ASSERT_TRUE(suiteModel.contains("velmark"));
    // The section's presence is what counts: the install arguments from the description must not
    // show up in it.
    EXPECT_EQ(suiteModel.value("velmark"), QJsonObject());
    EXPECT_FALSE(onlyWithType(local, "IDE").value("settings_model").toObject().contains("velmark"));
}
