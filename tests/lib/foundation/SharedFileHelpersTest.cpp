/*
 * Checks three foundation helpers through their visible results: the bytes, mode and folder
 * contents left by an atomic write, the text after placeholder expansion, and which messages reach
 * a presenter callback. The file tests work in temporary folders, while the other two change state
 * that outlives a single call, namely environment variables and the installed presenter. For that
 * reason the variables are set before the expansion, and the presenter is removed again before its
 * test ends.
 */
#include "foundation/AtomicFile.h"
#include "foundation/CriticalMessages.h"
#include "foundation/PathPlaceholders.h"

#include "support/ScopedEnvironment.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

TEST(AtomicFile, ReplacesTheFileAndSetsTheModeOnlyWhenAsked)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");
    ASSERT_TRUE(writeFile(path, "old"));
    // Setting the mode explicitly makes the test independent of the umask, and the bit for others
    // is what the two writes below are told apart by.
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));

    ASSERT_TRUE(writeFileAtomically(path, "new").ok);
    EXPECT_EQ(readFile(path), QByteArray("new"));
    EXPECT_TRUE(QFile::permissions(path).testFlag(QFileDevice::ReadOther)); // kept from the old file

    ASSERT_TRUE(writeFileAtomically(path, "secret", QFileDevice::ReadOwner | QFileDevice::WriteOwner).ok);
    EXPECT_EQ(readFile(path), QByteArray("secret"));
    EXPECT_EQ(QFile::permissions(path) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
    // Hidden entries are listed too, so a temporary file left behind by either write would show up
    // here.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList { "settings.json" });
}

TEST(AtomicFile, AMissingFolderFailsAtOpenAndWritesNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("missing/file.txt");
    const Result<void, AtomicWriteError> written = writeFileAtomically(path, "text");
    ASSERT_FALSE(written.ok);
    EXPECT_EQ(written.error.step, AtomicWriteError::Step::Open);
    EXPECT_FALSE(written.error.reason.isEmpty());
    EXPECT_FALSE(QFile::exists(path));
}

TEST(PathPlaceholders, ExpandsBothSpellingsInOrder)
{
    ScopedEnvironment environment;
    environment.set("APPDATA", "/roaming");
    environment.set("LOCALAPPDATA", "/local");
    const QString home = QDir::homePath();
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    struct Row {
        QString text;
        QString opening;
        QString closing;
        QString expected;
    };
    // Expected paths come from the same Qt lookups on the machine running the test. The fifth row
    // passes "%" as the opening mark, so "$HOME" and the lone "%" both stay as they are.
    const Row rows[] = {
        { "$HOME/a", "$", "", home + "/a" },
        { "$XDG_CONFIG_HOME|$XDG_DATA_HOME|$XDG_CACHE_HOME", "$", "", config + "|" + data + "|" + cache },
        { "$APPDATA;$LOCALAPPDATA", "$", "", "/roaming;/local" },
        { "%HOME%/b;%LOCALAPPDATA%", "%", "%", home + "/b;/local" },
        { "$HOME stays with %", "%", "%", "$HOME stays with %" },
        { "no placeholders", "$", "", "no placeholders" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(PathPlaceholders::expand(row.text, row.opening, row.closing), row.expected);
    }
}

TEST(CriticalMessages, GoToThePresenterOnceOneIsSet)
{
    CriticalMessages::show("Title", "only logged"); // no presenter: nothing to show, nothing breaks
    QStringList shown;
    CriticalMessages::setPresenter([&shown](const QString& title, const QString& text) { shown << title + ": " + text; });
    CriticalMessages::show("Title", "Failed to install");
    // The presenter holds a reference to the local list, so it has to be gone before the list is.
    CriticalMessages::setPresenter({});
    CriticalMessages::show("Title", "after reset");
    // One entry out of three calls shows that neither the call before the presenter was set nor
    // the one after its reset was stored up or delivered.
    EXPECT_EQ(shown, QStringList { "Title: Failed to install" });
}
