/*
 * Tests how OstrandSettings changes .vmoptions files on disk, with exact file contents as the
 * expected results. A case usually writes its own numbered file, calls upgradeVmOptions,
 * removeIncompatible or ensureCorrectSettings on it and reads the bytes back, so the order of
 * lines counts as much as their values. The last test needs no files and checks which default text
 * supplies the heap size.
 */
#include "toolconfig/OstrandSettings.h"
#include "toolconfig/VmOptionsEditor.h"

#include "TextFiles.h"
#include "support/MessageRecorder.h"
#include "support/QtPrinters.h"
#include "support/ReadOnlyFolder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// ReadWrite keeps the contents while the time is set. A failed ASSERT_TRUE leaves just this
// helper, and the calling test goes on.
void makeOld(const QString& path, const QDateTime& time)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
}

class VmOptionsMergeTest : public ::testing::Test {
protected:
    // The counter gives each call a new name, starting with "1.vmoptions", so the cases of one
    // loop do not share a file. EXPECT_TRUE is used because ASSERT_TRUE needs a function that
    // returns void.
    QString file(const QByteArray& content)
    {
        const QString path = dir.filePath(QString::number(++m_files) + ".vmoptions");
        EXPECT_TRUE(writeBytes(path, content));
        return path;
    }

    QTemporaryDir dir;

private:
    int m_files = 0;
};

TEST_F(VmOptionsMergeTest, upgradeKeepsTheUsersChangesAndTakesTheNewDefaults)
{
    struct Case {
        const char* name;
        QByteArray user;
        QString previousDefault;
        QString nextDefault;
        QByteArray expected;
    };
    const QString previous = "-Xms128m\n-Xmx750m\n-XX:Old=1";
    const QString next = "-Xms128m\n-Xmx1024m\n-XX:New=2";
    // Lines of the old default that the new one lacks are dropped, and lines new in the next
    // default are appended. In the first case 750m equals the old default, so its line goes and
    // 1024m is put first; in the second 2048m differs and keeps its place. "-Xms128m" is in both
    // defaults and does not move. A changed default wins over the user's property, so x goes from
    // 5 to 1.
    const QList<Case> cases {
        { "heap equal to the old default follows the new one", "-Xms128m\n-Xmx750m\n-XX:Old=1\n-Duser=1\n", previous, next,
            "-Xmx1024m\n-Xms128m\n-Duser=1\n-XX:New=2\n-Dide.no.platform.update=true\n" },
        { "a heap the user set survives", "-Xms128m\n-Xmx2048m\n-XX:Old=1\n", previous, next,
            "-Xms128m\n-Xmx2048m\n-XX:New=2\n-Dide.no.platform.update=true\n" },
        { "indented old default is dropped, shared default stays in place", "  -XX:Old=1\n-Xms128m\n-Xmx750m\n", previous, next,
            "-Xmx1024m\n-Xms128m\n-XX:New=2\n-Dide.no.platform.update=true\n" },
        { "a property whose default changed replaces the user's value", "-Xmx750m\n-Dx=5\n-Dy=1\n", "-Xmx750m\n-Dx=0", "-Xmx750m\n-Dx=1",
            "-Xmx750m\n-Dy=1\n-Dx=1\n-Dide.no.platform.update=true\n" },
        { "directory properties end up last, with the user's values",
            "-Dorva.config.path=/u/config\n-Xmx750m\n-Dorva.log.path=/u/log\n-Dother=1\n", "-Xmx750m", "-Xmx750m\n-Dnew=2",
            "-Xmx750m\n-Dother=1\n-Dnew=2\n-Dorva.config.path=/u/config\n-Dorva.log.path=/u/log\n-Dide.no.platform.update=true\n" },
        { "empty lines drop out, a line of blanks stays", "-Xmx750m\n\n-Da=1\r\n\r\n   \n-Db=2\n", "-Xmx750m", "-Xmx750m\n-Dc=3",
            "-Xmx750m\n-Da=1\n   \n-Db=2\n-Dc=3\n-Dide.no.platform.update=true\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = file(c.user);
        ASSERT_TRUE(OstrandSettings::upgradeVmOptions(path, c.previousDefault, c.nextDefault).ok);
        EXPECT_EQ(readBytes(path), c.expected);
    }
}

TEST_F(VmOptionsMergeTest, upgradeOfAnUnreadableFileFailsWithTheReadError)
{
    const QString missing = dir.filePath("missing.vmoptions");
    const Result<void> result = OstrandSettings::upgradeVmOptions(missing, "-Xmx1m", "-Xmx2m");
    ASSERT_FALSE(result.ok);
    EXPECT_TRUE(result.error.startsWith("Unable to open file for reading '" + missing + "'")) << result.error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST_F(VmOptionsMergeTest, removingIncompatibleOptionsFailsWhenTheFileCannotBeWritten)
{
    const QString path = file("-Xmx1m\n-XX:+Old\n");
    makeReachable(dir.path());
    Result<void> removed;
    {
        // The folder is read-only within this block alone, so the second removal below can
        // succeed. Where permission bits have no effect, as for root, the failure cannot be
        // provoked and the test is skipped.
        ReadOnlyFolder readOnly(dir.path());
        if (!readOnly.isEffective())
            GTEST_SKIP() << "permission bits are not enforced for this user";
        removed = OstrandSettings::removeIncompatible(path, { "-XX:+Old" });
    }
    EXPECT_FALSE(removed.ok);
    EXPECT_TRUE(removed.error.contains(path)) << removed.error.toStdString();
    EXPECT_EQ(readBytes(path), QByteArray("-Xmx1m\n-XX:+Old\n"));

    ASSERT_TRUE(OstrandSettings::removeIncompatible(path, { "-XX:+Old" }).ok);
    EXPECT_EQ(readBytes(path), QByteArray("-Xmx1m\n"));
}

TEST_F(VmOptionsMergeTest, correctionsRaiseTheHeapSetThePropertyAndForgetVanishedTemporaryFolders)
{
    const QString defaults = "-Xms128m\n-Xmx750m";
    // The time in milliseconds gives a name that nothing has created. dir.path() normally lies in
    // the temporary folder as well, but exists.
    const QString goneTemp = QDir::tempPath() + "/ambrel-gone-" + QString::number(QDateTime::currentMSecsSinceEpoch());
    const QString existingTemp = dir.path();
    struct Case {
        QByteArray content;
        QByteArray expected;
    };
    // A heap below the default is raised and a larger one is left, so 512m becomes 750m while 4g,
    // or 4096 MB, stays. Two heap lines give no readable size, and the first is set to the
    // default. "TRUE" does not count as "true", so that property is written anew at the end. In
    // the last case just the system path goes: the config path does not exist either, but lies
    // outside the temporary folder.
    const QList<Case> cases {
        { "-Xmx512m\n-Dide.no.platform.update=true\n", "-Xmx750m\n-Dide.no.platform.update=true\n" },
        { "-Xmx4g\n-Dide.no.platform.update=true\n", "-Xmx4g\n-Dide.no.platform.update=true\n" },
        { "-Xms1m\n-Dide.no.platform.update=true\n", "-Xmx750m\n-Xms1m\n-Dide.no.platform.update=true\n" },
        { "-Xmx512m\n-Xmx4g\n-Dide.no.platform.update=true\n", "-Xmx750m\n-Xmx4g\n-Dide.no.platform.update=true\n" },
        { "-Dide.no.platform.update=TRUE\n-Xmx1g\n", "-Xmx1g\n-Dide.no.platform.update=true\n" },
        { "-Dide.no.platform.update=false\n-Xmx1g\n-Da=1\n", "-Xmx1g\n-Da=1\n-Dide.no.platform.update=true\n" },
        { "-Xmx1g\n-Dorva.system.path=" + goneTemp.toUtf8() + "/system\n-Dorva.config.path=/nowhere/config\n-Dorva.log.path="
                + existingTemp.toUtf8() + "\n-Dide.no.platform.update=true\n",
            "-Xmx1g\n-Dorva.config.path=/nowhere/config\n-Dorva.log.path=" + existingTemp.toUtf8() + "\n-Dide.no.platform.update=true\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.toStdString());
        const QString path = file(c.content);
        OstrandSettings::ensureCorrectSettings(path, defaults);
        EXPECT_EQ(readBytes(path), c.expected);
    }
}

TEST_F(VmOptionsMergeTest, aCorrectFileIsNotRewritten)
{
    const QString path = file("-Xmx512m\n-Dide.no.platform.update=false\n");
    OstrandSettings::ensureCorrectSettings(path, "-Xmx750m");
    ASSERT_EQ(readBytes(path), QByteArray("-Xmx750m\n-Dide.no.platform.update=true\n"));
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-2);
    // The file is made old after the first correction, so a second write would show as a new time.
    makeOld(path, old);
    OstrandSettings::ensureCorrectSettings(path, "-Xmx750m");
    EXPECT_EQ(QFileInfo(path).lastModified().toUTC().toSecsSinceEpoch(), old.toSecsSinceEpoch());
}

TEST_F(VmOptionsMergeTest, anUnusableDefaultHeapStopsEveryCorrection)
{
    MessageRecorder log;
    // The defaults have an unknown suffix, no heap line and two heap lines. The file does not even
    // get the update property that a usable default would bring.
    for (const QString& defaults : { QString("-Xmx750q"), QString("-Xms1m"), QString("-Xmx1g\n-Xmx2g") }) {
        const QString path = file("-Xmx1m\n");
        OstrandSettings::ensureCorrectSettings(path, defaults);
        EXPECT_EQ(readBytes(path), QByteArray("-Xmx1m\n"));
        // The recorder collects over all passes, but the path is new in each, so the count stays
        // 1.
        EXPECT_EQ(log.count(QtCriticalMsg, "ensureCorrectSettings: unable to parse default xmx for item: " + path), 1);
    }
    OstrandSettings::ensureCorrectSettings(dir.filePath("none.vmoptions"), "-Xmx1g");
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("none.vmoptions")));
}

TEST_F(VmOptionsMergeTest, defaultHeapComesFromTheChosenDefaultText)
{
    struct Case {
        QJsonObject data;
        QString xmx;
    };
    // The 64-bit text is chosen unless it is empty or absent, and the heap is read from the chosen
    // text alone. When that gives no heap, the result is 701m.
    const QList<Case> cases {
        { { { "vmoptions_content", "-Xmx512m" }, { "vmoptions_64bit_content", "-Xms1m\n-Xmx750m" } }, "750m" },
        { { { "vmoptions_content", "-Xmx512m" }, { "vmoptions_64bit_content", "" } }, "512m" },
        { { { "vmoptions_content", "-Xms1m" } }, "701m" },
        { {}, "701m" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(getDefaultXmx(OstrandPlatformData(c.data)), c.xmx);
    EXPECT_EQ(map({ " a ", "b" }, [](const QString& s) { return s.trimmed().toUpper(); }), QStringList({ "A", "B" }));
}

} // namespace
