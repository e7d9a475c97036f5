/*
 * Turns a Visual Studio folder into a detected feed item and reads the hive and instance id back
 * from it. Both values are stored under system keys and are also joined into the channel name,
 * which keeps two hives of one installation apart. The tests pass in plain values and an empty
 * devenv.exe, so building an item needs no installed Visual Studio.
 */
#include "inventory/VisualStudio.h"
#include "inventory/VisualStudio2017.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Gives the missing id its full optional type, so the table rows below stay readable.
std::optional<QString> noInstance() { return std::nullopt; }

} // namespace

TEST(VisualStudioTest, ChannelOfHiveAndInstance)
{
    struct Row {
        QString hive;
        std::optional<QString> instanceId;
        QString channel;
    };
    // The instance id comes first and the hive follows without a separator, so 4f1a2b and Exp give
    // 4f1a2bExp. Default is used when both are missing.
    const QList<Row> rows {
        { QString(), noInstance(), QStringLiteral("Default") },
        { QStringLiteral("Exp"), noInstance(), QStringLiteral("Exp") },
        { QString(), QStringLiteral("4f1a2b"), QStringLiteral("4f1a2b") },
        { QStringLiteral("Exp"), QStringLiteral("4f1a2b"), QStringLiteral("4f1a2bExp") },
    };
    for (const Row& row : rows)
        EXPECT_EQ(VisualStudio::getChannel(row.hive, row.instanceId), row.channel) << row.hive.toStdString();
}

TEST(VisualStudioTest, ItemsForVersionsHivesAndInstances)
{
    QTemporaryDir folder;
    const QString ide = folder.path() + QStringLiteral("/Common7/IDE");
    QDir().mkpath(ide);
    const QString exe = ide + QStringLiteral("/devenv.exe");
    // The file can stay empty, as the version and the display name are passed in as arguments.
    QFile(exe).open(QIODevice::WriteOnly);

    struct Row {
        QString version;
        QString hive;
        std::optional<QString> instanceId;
        QString name;
        QString title;
        QString description;
        QStringList arguments;
        QString channel;
    };
    const QString vs2015 = QStringLiteral("Visual Studio 2015");
    const QString community = QStringLiteral("VS Community VS");
    const QList<Row> rows {
        { QStringLiteral("14.0"), QString(), noInstance(), vs2015, QStringLiteral("Run in Visual Studio 2015"), vs2015, {},
            QStringLiteral("Default") },
        { QStringLiteral("14.0"), QStringLiteral("Exp"), noInstance(), vs2015, QStringLiteral("Run in Visual Studio 2015 (Exp hive)"),
            QStringLiteral("Visual Studio 2015 (Exp hive)"), { QStringLiteral("/RootSuffix"), QStringLiteral("Exp") },
            QStringLiteral("Exp") },
        // Without a hive the display name stays as it is, also in the title.
        { QStringLiteral("15.9.28307.1300"), QString(), QStringLiteral("ab12"), community, QStringLiteral("Run in VS Community VS"),
            community, {}, QStringLiteral("ab12") },
        // With a hive only the title spells "VS" out.
        { QStringLiteral("15.9.28307.1300"), QStringLiteral("Exp_Config"), QStringLiteral("ab12"), community,
            QStringLiteral("Run in Visual Studio Community Visual Studio (Exp_Config hive)"),
            QStringLiteral("VS Community VS (Exp_Config hive)"), { QStringLiteral("/RootSuffix"), QStringLiteral("Exp_Config") },
            QStringLiteral("ab12Exp_Config") },
    };
    for (const Row& row : rows) {
        // Adds version, hive and instance id to each failure inside the loop, with a dash for a
        // missing id.
        SCOPED_TRACE(
            (row.version + QLatin1Char('|') + row.hive + QLatin1Char('|') + row.instanceId.value_or(QStringLiteral("-"))).toStdString());
        const LocalFeedItem item = VisualStudio::makeVisualStudioFeedItem(exe, row.version, row.hive, row.instanceId, row.name);
        const QJsonObject json = item.toJson(false);
        // The full version goes into the type, so 14.0 and 15.9.28307.1300 are two different
        // application types and not two builds of one.
        EXPECT_EQ(item.getApplicationType(), QStringLiteral("VisualStudio") + row.version);
        EXPECT_EQ(json.value("version").toString(), row.version);
        EXPECT_EQ(json.value("build").toString(), row.version);
        EXPECT_EQ(json.value("name").toString(), row.name);
        EXPECT_EQ(json.value("title").toString(), row.title);
        EXPECT_EQ(json.value("description").toString(), row.description);
        EXPECT_FALSE(json.value("home_url").toString().isEmpty());
        EXPECT_EQ(json.value("icon_url").toString(), "data:image/png;base64,");

        const QJsonObject package = json.value("package").toObject();
        EXPECT_EQ(package.value("type").toString(), "copy");
        EXPECT_EQ(package.value("command").toString(), "devenv.exe");
        // Without a hive the key is left out instead of holding an empty array. The next check
        // still works then, because a missing value converts to an empty list.
        EXPECT_EQ(package.contains("arguments"), !row.arguments.isEmpty());
        EXPECT_EQ(package.value("arguments").toVariant().toStringList(), row.arguments);

        // The hive key is written even for an empty hive, while the instance id key is absent when
        // there is no id.
        EXPECT_TRUE(json.value("system-vs-hive").isString());
        EXPECT_EQ(VisualStudio::getHive(item), row.hive);
        EXPECT_EQ(json.contains("system-vs-instance-id"), row.instanceId.has_value());
        EXPECT_EQ(VisualStudio::getInstanceId(item), row.instanceId);

        EXPECT_EQ(item.getChannelId(), row.channel);
        EXPECT_TRUE(item.isDetected());
        EXPECT_TRUE(item.isValid());
        // The install folder is the one that holds devenv.exe, with links resolved.
        EXPECT_EQ(item.getInstallDir(), QFileInfo(ide).canonicalFilePath());
    }
}

TEST(VisualStudioTest, KeysReadBackFromItems)
{
    // Puts the keys straight into the raw entry, so that missing, empty and wrongly typed values
    // can be tried as well.
    const auto itemWith = [](const QJsonObject& keys) {
        QJsonObject entry { { "id", "VisualStudio16.0" }, { "build", "16.0" } };
        for (auto key = keys.begin(); key != keys.end(); ++key)
            entry.insert(key.key(), key.value());
        return LocalFeedItem::detectedApplication(entry, QStringLiteral("/opt/vs"), QStringLiteral("Default"), std::nullopt);
    };
    EXPECT_FALSE(VisualStudio::getInstanceId(itemWith({})).has_value());
    // Missing, empty and non-text ids all come back as no value, so a caller has one case to
    // handle.
    EXPECT_FALSE(VisualStudio::getInstanceId(itemWith({ { "system-vs-instance-id", "" } })).has_value());
    EXPECT_FALSE(VisualStudio::getInstanceId(itemWith({ { "system-vs-instance-id", 7 } })).has_value());
    EXPECT_EQ(VisualStudio::getInstanceId(itemWith({ { "system-vs-instance-id", "x1" } })), std::optional<QString>(QStringLiteral("x1")));
    EXPECT_EQ(VisualStudio::getHive(itemWith({})), QString());
    // A value of the wrong type reads as an empty hive, just like a missing key, and is not turned
    // into text.
    EXPECT_EQ(VisualStudio::getHive(itemWith({ { "system-vs-hive", true } })), QString());
    EXPECT_EQ(VisualStudio::getHive(itemWith({ { "system-vs-hive", "Exp" } })), "Exp");
}

TEST(VisualStudioTest, ApplicationTypesAndInstances)
{
    EXPECT_EQ(VisualStudio::applicationTypeForVersion(QStringLiteral("14.0")), "VisualStudio14.0");
    // The prefix decides, and its letter case matters. VisualStudioX passes without a version
    // number, while visualstudio14.0 and XVisualStudio do not.
    for (const char* type : { "VisualStudio", "VisualStudio14.0", "VisualStudioX" })
        EXPECT_TRUE(VisualStudio::isVisualStudioApplicationType(QString::fromLatin1(type))) << type;
    for (const char* type : { "visualstudio14.0", "VISUALSTUDIO", "Visual Studio 2015", "IDEA-U", "", "XVisualStudio" })
        EXPECT_FALSE(VisualStudio::isVisualStudioApplicationType(QString::fromLatin1(type))) << type;
    // This check expects a machine without such instances, unlike the others here, which bring
    // their own data.
    EXPECT_TRUE(VisualStudio2017::enumerateInstances().isEmpty());
}
