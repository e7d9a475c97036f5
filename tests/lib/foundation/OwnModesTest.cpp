#include "foundation/OwnModes.h"

#include "foundation/AtomicFile.h"
#include "foundation/FileUtils.h"
#include "foundation/OwnerOnlyAccess.h"
#include "support/ScopedUmask.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

unsigned modeOf(const QString& path)
{
    struct stat info { };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777u : 010000u;
}

} // namespace

// Folders and files the program makes get its modes under any umask: one
// that opens them to the group or to everyone opens nothing, a stricter one
// still closes them to others, and one that takes the owner's own bits
// leaves them.
TEST(OwnModes, WhatTheProgramMakesGetsItsModeWhateverTheUmask)
{
    const struct {
        mode_t umask;
        unsigned folder;
        unsigned file;
    } cases[] = {
        { 0000, 0755, 0644 },
        { 0002, 0755, 0644 },
        { 0022, 0755, 0644 },
        { 0077, 0700, 0600 },
        { 0277, 0700, 0600 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::number(c.umask, 8).toStdString());
        QTemporaryDir base;
        {
            const ScopedUmask umask(c.umask);
            ASSERT_TRUE(OwnModes::makeFolders(base.filePath("data/apps/tool")));
            ASSERT_TRUE(writeFileAtomically(base.filePath("data/.settings.json"), "{}").ok);
            ASSERT_TRUE(writeEntireFile(base.filePath("data/apps/tool/.history.json"), "{}").ok);
            ASSERT_TRUE(appendToFile(base.filePath("data/events.log"), "event\n").ok);
            ASSERT_TRUE(OwnerOnlyAccess::prepareFolder(base.filePath("data/state/logs")));
        }
        for (const char* folder : { "data", "data/apps", "data/apps/tool", "data/state" })
            EXPECT_EQ(modeOf(base.filePath(folder)), c.folder) << folder;
        for (const char* file : { "data/.settings.json", "data/apps/tool/.history.json", "data/events.log" })
            EXPECT_EQ(modeOf(base.filePath(file)), c.file) << file;
        EXPECT_EQ(modeOf(base.filePath("data/state/logs")), 0700u);
    }
}

// What is there already keeps its mode: a folder, a file rewritten whole,
// and the group of a set-group-id folder for what is made inside it.
TEST(OwnModes, WhatIsThereKeepsItsMode)
{
    QTemporaryDir base;
    const ScopedUmask umask(0);
    const QString shared = base.filePath("shared");
    ASSERT_TRUE(OwnModes::makeFolders(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 02775), 0);
    ASSERT_TRUE(OwnModes::makeFolders(shared + "/mine"));
    EXPECT_EQ(modeOf(shared), 02775u);
    EXPECT_EQ(modeOf(shared + "/mine"), 02755u);

    const QString file = base.filePath("chosen.txt");
    ASSERT_TRUE(writeFileAtomically(file, "first").ok);
    for (const unsigned mode : { 0600u, 0664u }) {
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), mode), 0);
        ASSERT_TRUE(writeFileAtomically(file, "again").ok);
        EXPECT_EQ(modeOf(file), mode);
    }
    ASSERT_TRUE(writeFileAtomically(file, "owner only", OwnerOnlyAccess::FILE_PERMISSIONS).ok);
    EXPECT_EQ(modeOf(file), 0600u);
}
