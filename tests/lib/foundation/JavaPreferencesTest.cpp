/*
 * Checks a small key and value store that follows the layout of Java's preferences, in both its
 * forms. The fixture's tests write real prefs.xml files below .java in the home directory and
 * compare their bytes, permissions and log output; SetUp deletes that folder before each of them,
 * so the run needs a home of its own. The Windows form is tested without a registry:
 * RegistryBackend is installed through Win32Integration and keeps the values in a map the test can
 * compare.
 */
#include "foundation/JavaPreferences.h"

#include "LogCapture.h"
#include "foundation/JavaPreferencesWindows.h"
#include "foundation/Win32Integration.h"
#include "foundation/Win32IntegrationBackendLinux.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// A registry in memory, keyed by hive, path and value name.
class RegistryBackend : public Win32IntegrationBackendLinux {
public:
    // An absent key gives an empty string, so a missing value and an empty one read alike.
    QString readRegValue(const RegistryHive& hive, const QString& path, const QString& name) override
    {
        return values.value(keyOf(hive, path, name));
    }
    void writeRegValue(const RegistryHive& hive, const QString& path, const QString& name, const QString& value) override
    {
        values.insert(keyOf(hive, path, name), value);
    }
    void deleteRegValue(const RegistryHive& hive, const QString& path, const QString& name) override
    {
        values.remove(keyOf(hive, path, name));
    }
    QMap<QString, QString> values;

private:
    // Joins hive number, path and name with bars, as in
    // 1|Software\JavaSoft\Prefs\halvorn\quorvan|/User/Id, the form the registry test compares
    // against.
    static QString keyOf(const RegistryHive& hive, const QString& path, const QString& name)
    {
        return QString::number(static_cast<int>(hive)) + '|' + path + '|' + name;
    }
};

// The start expected in a file written from scratch; it ends in a newline, so the map element
// follows directly.
const QString HEADER = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
                       "<!DOCTYPE map SYSTEM \"http://java.sun.com/dtd/preferences.dtd\">\n";

class JavaPreferencesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test starts from an empty store in the private home.
        QDir(QStandardPaths::writableLocation(QStandardPaths::HomeLocation) + "/.java").removeRecursively();
    }
};

} // namespace

TEST_F(JavaPreferencesTest, FirstWriteCreatesTheNodeFileWithExactlyItsLines)
{
    const QString path = JavaPreferences::storagePath("quorvan");
    EXPECT_EQ(path, QDir::homePath() + "/.java/.userPrefs/halvorn/quorvan/prefs.xml");
    EXPECT_FALSE(QFileInfo::exists(path));

    EXPECT_TRUE(JavaPreferences::write("quorvan", "device_id", "1234-abcd"));
    // A new file is compared as a whole: two blanks before an entry and no newline after the
    // closing tag.
    EXPECT_EQ(QString::fromUtf8(readFile(path)),
        HEADER
            + "<map MAP_XML_VERSION=\"1.0\">\n"
              "  <entry key=\"device_id\" value=\"1234-abcd\"/>\n"
              "</map>");
    EXPECT_EQ(JavaPreferences::read("quorvan", "device_id"), "1234-abcd");
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files), QStringList { "prefs.xml" });
}

TEST_F(JavaPreferencesTest, SecondKeyIsAppendedAndAnExistingKeyChangesOnlyItsValue)
{
    ASSERT_TRUE(JavaPreferences::write("quorvan", "first", "1"));
    ASSERT_TRUE(JavaPreferences::write("quorvan", "second", "2"));
    ASSERT_TRUE(JavaPreferences::write("quorvan", "first", "3"));

    const QString text = QString::fromUtf8(readFile(JavaPreferences::storagePath("quorvan")));
    // Rewritten by the XML serialiser: one blank of indent per level.
    EXPECT_TRUE(text.contains("\n<map MAP_XML_VERSION=\"1.0\">\n <entry ")) << text.toStdString();
    // Writing first again has to replace its value in place: the entry stays ahead of second and
    // the count stays at two.
    EXPECT_LT(text.indexOf("key=\"first\""), text.indexOf("key=\"second\"")) << text.toStdString();
    EXPECT_EQ(text.count("<entry "), 2) << text.toStdString();
    EXPECT_EQ(JavaPreferences::read("quorvan", "first"), "3");
    EXPECT_EQ(JavaPreferences::read("quorvan", "second"), "2");
    // Keys are told apart by case.
    EXPECT_EQ(JavaPreferences::read("quorvan", "FIRST"), "");
}

TEST_F(JavaPreferencesTest, SpecialCharactersReadBackUnchanged)
{
    // The value that already looks escaped has to come back as it was, not as a bare ampersand.
    // XML parsers turn raw line breaks and tabs in an attribute into blanks, so these survive only
    // as character references.
    const QStringList values { "a&b", "<tag>", "say \"hi\"", "&amp; literal", "line\nbreak\ttab", "ünïcødé ✓", "" };
    for (const QString& value : values) {
        SCOPED_TRACE(value.toStdString());
        // Once into a new file and once into an existing one.
        QDir(QDir::homePath() + "/.java").removeRecursively();
        ASSERT_TRUE(JavaPreferences::write("node", "k<&\">", value));
        EXPECT_EQ(JavaPreferences::read("node", "k<&\">"), value);
        ASSERT_TRUE(JavaPreferences::write("node", "other", value));
        EXPECT_EQ(JavaPreferences::read("node", "other"), value);
        // The second write parsed and rewrote the file, so this shows that the first entry came
        // through that unharmed.
        EXPECT_EQ(JavaPreferences::read("node", "k<&\">"), value);
    }
    const QString text = QString::fromUtf8(readFile(JavaPreferences::storagePath("node")));
    // The expected text stops before the closing bracket of the key, which XML allows both raw and
    // escaped.
    EXPECT_TRUE(text.contains("key=\"k&lt;&amp;&quot;")) << text.toStdString();
}

TEST_F(JavaPreferencesTest, RemoveLeavesAnEmptyValue)
{
    ASSERT_TRUE(JavaPreferences::write("quorvan", "user_id", "u-1"));
    JavaPreferences::remove("quorvan", "user_id");
    const QByteArray content = readFile(JavaPreferences::storagePath("quorvan"));
    // The entry stays in the file with its value emptied, so read gives the same result as for a
    // key that was not there.
    EXPECT_TRUE(content.contains("key=\"user_id\"") && content.contains("value=\"\"")) << content.toStdString();
    EXPECT_EQ(JavaPreferences::read("quorvan", "user_id"), "");
}

TEST_F(JavaPreferencesTest, MissingNodeReadsEmptyAndCreatesNothing)
{
    EXPECT_EQ(JavaPreferences::read("absent", "key"), "");
    EXPECT_FALSE(QFileInfo::exists(QDir::homePath() + "/.java"));
}

TEST_F(JavaPreferencesTest, EmptyNodeIsTheHalvornDirectoryItself)
{
    ASSERT_TRUE(JavaPreferences::write("", "k", "v"));
    EXPECT_TRUE(QFileInfo::exists(QDir::homePath() + "/.java/.userPrefs/halvorn/prefs.xml"));
    EXPECT_EQ(JavaPreferences::read("", "k"), "v");
}

TEST_F(JavaPreferencesTest, EncodedNodeNamesAreUsedUnchanged)
{
    // The name has quotes, bars and exclamation marks but no slash, so it stays one directory
    // level and has to reach the disk without any escaping.
    const QString node = "_!(!!cg\"p!(}!}@\"j!(k!|w\"w!'8!b!\"p!':!e@==";
    ASSERT_TRUE(JavaPreferences::write(node, "k", "v"));
    EXPECT_TRUE(QFileInfo::exists(QDir::homePath() + "/.java/.userPrefs/halvorn/" + node + "/prefs.xml"));
    EXPECT_EQ(JavaPreferences::read(node, "k"), "v");
}

TEST_F(JavaPreferencesTest, MalformedFileIsKeptAsACopyAndReplacedWithoutLoggingItsContent)
{
    const QString path = JavaPreferences::storagePath("quorvan");
    // The last tag lacks its closing bracket, which makes the text unparsable although the entry
    // in it is complete.
    const QByteArray broken = "<map><entry key=\"user_id\" value=\"SECRET-ID\"></map";
    writeFile(path, broken);

    // Created before both calls so that it sees the messages of each. read has to give up with an
    // empty string, while write starts a new map without the old user_id.
    LogCapture log;
    EXPECT_EQ(JavaPreferences::read("quorvan", "user_id"), "");
    EXPECT_TRUE(JavaPreferences::write("quorvan", "device_id", "d-2"));
    const QString all = log.messages().join('\n');
    EXPECT_FALSE(all.contains("SECRET-ID")) << all.toStdString();
    EXPECT_TRUE(all.contains("error at (line")) << all.toStdString();

    EXPECT_EQ(readFile(path + ".bak"), broken);
    EXPECT_EQ(
        QString::fromUtf8(readFile(path)), HEADER + "<map MAP_XML_VERSION=\"1.0\">\n  <entry key=\"device_id\" value=\"d-2\"/>\n</map>");
}

// The store holds the user's and the machine's ids: files the owner's only,
// in folders made so; Java's own folders that exist stay as they are.
TEST_F(JavaPreferencesTest, FilesAndTheFoldersMadeForThemAreTheOwnersOnly)
{
    const QString home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
    // Qt reports the current user's rights in extra bits, 0x0700, beside the owner's 0x7000. The
    // mask drops them so that the result compares equal: an owner-only file reads as 0x6600, and
    // masked as 0x6000, which is ReadOwner with WriteOwner.
    const auto modeOf = [](const QString& path) { return QFileInfo(path).permissions() & 0x7077; };
    const QFileDevice::Permissions ownerFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    const QFileDevice::Permissions ownerFolder = ownerFile | QFileDevice::ExeOwner;
    const QFileDevice::Permissions open
        = ownerFolder | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
    // The folder exists with 0755 before the first write, which has to add closed folders below it
    // without changing it.
    ASSERT_TRUE(QDir().mkpath(home + "/.java"));
    ASSERT_TRUE(QFile::setPermissions(home + "/.java", open));

    ASSERT_TRUE(JavaPreferences::write("quorvan", "userid", "u"));
    ASSERT_TRUE(JavaPreferences::write("", "device_id", "d"));
    EXPECT_EQ(modeOf(home + "/.java"), open);
    for (const char* folder : { "/.java/.userPrefs", "/.java/.userPrefs/halvorn", "/.java/.userPrefs/halvorn/quorvan" })
        EXPECT_EQ(modeOf(home + folder), ownerFolder) << folder;
    EXPECT_EQ(modeOf(JavaPreferences::storagePath("quorvan")), ownerFile);
    EXPECT_EQ(modeOf(JavaPreferences::storagePath("")), ownerFile);

    // A store an older build left open: a rewrite closes the file, and
    // closeToOthers the file and the store's folders down to it.
    const QString root = home + "/.java/.userPrefs/halvorn";
    for (const QString& file : { JavaPreferences::storagePath(""), JavaPreferences::storagePath("quorvan") })
        ASSERT_TRUE(QFile::setPermissions(file, open & ~QFileDevice::ExeOwner & ~QFileDevice::ExeGroup & ~QFileDevice::ExeOther));
    for (const QString& folder : { home + "/.java/.userPrefs", root, root + "/quorvan" })
        ASSERT_TRUE(QFile::setPermissions(folder, open));
    ASSERT_TRUE(JavaPreferences::write("quorvan", "userid", "v"));
    EXPECT_EQ(modeOf(JavaPreferences::storagePath("quorvan")), ownerFile);
    JavaPreferences::closeToOthers("");
    EXPECT_EQ(modeOf(JavaPreferences::storagePath("")), ownerFile);
    EXPECT_EQ(modeOf(root), ownerFolder);
    // closeToOthers is expected to stop at the halvorn folder, so .userPrefs above it keeps the
    // 0755 set here.
    EXPECT_EQ(modeOf(home + "/.java/.userPrefs"), open);
    EXPECT_EQ(JavaPreferences::read("", "device_id"), "d");
}

TEST(JavaPreferences, WindowsValueStringsRoundTrip)
{
    // A capital gets a slash before it and a slash becomes a backslash: AccountId/Path turns into
    // /Account/Id\/Path, where the last slash marks the capital P. Registry names ignore case, so
    // without the marks userid and UserId would collide.
    const std::vector<std::pair<QString, QString>> cases {
        { "user_id", "user_id" },
        { "AccountId/Path", "/Account/Id\\/Path" },
        { "a/B", "a\\/B" },
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(JavaPreferences::toWindowsValueString(plain), encoded);
        EXPECT_EQ(JavaPreferences::fromWindowsValueString(encoded), plain);
    }
}

TEST(JavaPreferencesWindows, KeepsEachNodeInTheCurrentUsersRegistry)
{
    RegistryBackend registry;
    // The registry is a local object, so the former backend has to be back in place before the
    // test returns. The checks are EXPECT and not ASSERT, as a failing ASSERT would return early
    // and skip that.
    Win32IntegrationBackend* previous = Win32Integration::setBackend(&registry);

    EXPECT_TRUE(JavaPreferencesWindows::write("quorvan", "UserId", "Ab/c"));
    // Name and value are both stored encoded, UserId as /User/Id and Ab/c as /Ab\c. Comparing the
    // whole map also catches a stray second value.
    EXPECT_EQ(registry.values, (QMap<QString, QString> { { "1|Software\\JavaSoft\\Prefs\\halvorn\\quorvan|/User/Id", "/Ab\\c" } }));
    EXPECT_EQ(JavaPreferencesWindows::read("quorvan", "UserId"), "Ab/c");
    JavaPreferencesWindows::remove("quorvan", "UserId");
    // Unlike the file store, which keeps an emptied entry, the registry form deletes the value.
    EXPECT_TRUE(registry.values.isEmpty());
    EXPECT_EQ(JavaPreferencesWindows::read("quorvan", "UserId"), "");

    Win32Integration::setBackend(previous);
}
