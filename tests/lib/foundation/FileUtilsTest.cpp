/*
 * Checks path, naming and size helpers with tables of inputs and expected outputs, and the file
 * operations on real trees in temporary folders. Operations report through a Result; where the
 * system supplies part of an error text, only the fixed beginning or a known phrase is compared.
 * Tests that write files make their own folder, so they do not rely on one another. The copy test
 * also changes the working directory, which belongs to the whole process, and has to leave it
 * before its folder goes.
 */
#include "foundation/FileUtils.h"
#include "foundation/OS.h"
#include "support/FileSizeLimit.h"
#include "support/SmallVolume.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <optional>

TEST(FileUtilsTest, PathUnderRootDirectory)
{
    // Both paths appear in cleaned form, which is why the row with root /opt/tools/app/./ expects
    // this same text.
    const QString notUnder = QStringLiteral("Combined path '/opt/tools/app' is not under install directory '/opt/tools/app'");
    struct Case {
        QString root;
        QString relative;
        bool ok;
        QString expected;
    };
    // Harmless dots and doubled slashes are cleaned away, but a parent step, a tilde anywhere in
    // the name or a leading slash is refused with the relative path quoted as given. Empty, "."
    // and "./" all come down to the root itself, which does not count as being under it.
    const Case cases[] = {
        { "/opt/tools/app", "bin/run.sh", true, "/opt/tools/app/bin/run.sh" },
        { "/opt/tools/app", "./bin//run.sh", true, "/opt/tools/app/bin/run.sh" },
        { "/opt/tools/app/", "bin/./run.sh", true, "/opt/tools/app/bin/run.sh" },
        { "/opt//tools/./app", "bin", true, "/opt/tools/app/bin" },
        { "/opt/tools/app", "bin/../../x", false, "Invalid symbols in path: bin/../../x" },
        { "/opt/tools/app", "..", false, "Invalid symbols in path: .." },
        { "/opt/tools/app", "~/x", false, "Invalid symbols in path: ~/x" },
        { "/opt/tools/app", "a~b", false, "Invalid symbols in path: a~b" },
        { "/opt/tools/app", "/bin/sh", false, "Specified path is absolute, but expected relative path to install directory: /bin/sh" },
        { "/opt/tools/app", "//bin/sh", false, "Specified path is absolute, but expected relative path to install directory: //bin/sh" },
        { "/opt/tools/app", "", false, notUnder },
        { "/opt/tools/app", ".", false, notUnder },
        { "/opt/tools/app/./", "./", false, notUnder },
    };
    for (const Case& c : cases) {
        const Result<QString> result = getPathUnderRootDirectory(c.root, c.relative);
        EXPECT_EQ(result.ok, c.ok) << qPrintable(c.root) << " + " << qPrintable(c.relative);
        // The expected column holds the path for rows that succeed and the error text for the
        // others.
        EXPECT_EQ(result.ok ? result.value : result.error, c.expected);
    }

    // A relative root is taken against the working directory.
    const QString current = QDir::cleanPath(QDir::currentPath());
    EXPECT_EQ(getPathUnderRootDirectory(QStringLiteral("apps"), QStringLiteral("x")).value, current + "/apps/x");
}

TEST(FileUtilsTest, PresentablePath)
{
    const QString home = QDir::homePath();
    EXPECT_EQ(getPresentablePath(home + "/tools/app"), "~/tools/app");
    EXPECT_EQ(getPresentablePath("$USER_HOME$/work"), "~/work");
    // The configuration macro vanishes together with the slash after it, leaving a relative path.
    // A slash before it stays, so the next case ends in /srv/.
    EXPECT_EQ(getPresentablePath("$APPLICATION_CONFIG_DIR$/options/x.xml"), "options/x.xml");
    EXPECT_EQ(getPresentablePath("/srv/$APPLICATION_CONFIG_DIR$"), "/srv/");
}

TEST(FileUtilsTest, HumanFileSize)
{
    struct Case {
        qint64 bytes;
        signed char decimals;
        QString expected;
    };
    // Units step by 1024, so 1536 bytes are 1.5 KB. The unit is chosen before rounding: 1048575 is
    // one byte short of 1 MB, stays in KB and rounds to 1024.0. TB is the largest unit, so 2 to
    // the power of 50 reads 1024 TB instead of moving on.
    const Case cases[] = {
        { 0, 1, "0.0 bytes" },
        { 1023, 0, "1023 bytes" },
        { 1536, 1, "1.5 KB" },
        { 1048576, 0, "1 MB" },
        { 1048575, 1, "1024.0 KB" },
        { qint64(5) << 30, 2, "5.00 GB" },
        { qint64(1) << 50, 0, "1024 TB" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(humanFileSize(c.bytes, c.decimals), c.expected) << c.bytes;
}

TEST(FileUtilsTest, SafeNames)
{
    struct Allowed {
        QString name;
        bool allowed;
    };
    // Letters, digits and hyphens pass, up to and including 140 characters. Empty names, spaces,
    // dots, underscores and the accented letter do not.
    const Allowed allowed[] = {
        { "", false },
        { "-", true },
        { "Tool-2024-1", true },
        { QString(140, 'a'), true },
        { QString(141, 'a'), false },
        { "a b", false },
        { "a.b", false },
        { "a_b", false },
        { "\u00e9", false },
    };
    for (const Allowed& c : allowed)
        EXPECT_EQ(isAllowedFilename(c.name), c.allowed) << qPrintable(c.name);

    struct Replaced {
        QString name;
        QString expected;
    };
    // A run of restricted characters becomes one underscore, so a slash and a backslash together
    // give just one. Underscores left at the ends are dropped, as in :name:, but a name made only
    // of such characters keeps a single one. Long names are cut to 90 characters.
    const Replaced replaced[] = {
        { "", "" },
        { "a:b?c", "a_b_c" },
        { ":name:", "name" },
        { "<>|", "_" },
        { "a/\\b\t\nc", "a_b_c" },
        { "_", "_" },
        { QString(200, 'x'), QString(90, 'x') },
    };
    for (const Replaced& c : replaced)
        EXPECT_EQ(replaceRestrictedCharsAndTruncate(c.name), c.expected) << qPrintable(c.name);
}

TEST(FileUtilsTest, DirectorySizeCountsRegularFilesOnly)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("a.bin"), QByteArray(100, 'a'));
    writeFile(dir.filePath("sub/deeper/.hidden"), QByteArray(20, 'b'));
    writeFile(dir.filePath("sub/c.bin"), QByteArray(3, 'c'));
    ASSERT_TRUE(QFile::link(dir.filePath("a.bin"), dir.filePath("link-to-file")));
    ASSERT_TRUE(QFile::link(dir.filePath("sub"), dir.filePath("link-to-dir")));

    // 100 + 20 + 3 bytes, with the hidden file included. Following either link would raise the
    // sum.
    EXPECT_EQ(getDirectorySize(dir.path()), 123);
    EXPECT_EQ(getDirectorySize(dir.filePath("a.bin")), 100);
    // A link given as the starting point is not followed either, although its target holds 23
    // bytes. A missing path also gives 0.
    EXPECT_EQ(getDirectorySize(dir.filePath("link-to-dir")), 0);
    EXPECT_EQ(getDirectorySize(dir.filePath("missing")), 0);
}

TEST(FileUtilsTest, RemoveDirectoryRecursive)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("tree/sub/file"), "x");
    writeFile(dir.filePath("kept/file"), "keep");
    writeFile(dir.filePath("single"), "x");
    ASSERT_TRUE(QFile::link(dir.filePath("kept"), dir.filePath("dir-link")));
    ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), dir.filePath("dangling")));

    // A missing path counts as success, so callers need not check for existence first.
    for (const char* name : { "tree", "single", "dir-link", "dangling", "missing" }) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(removeDirectoryRecursive(path).ok) << name;
        // exists() follows links and is false for a dangling one even while the link is still
        // there, hence the separate link check.
        EXPECT_FALSE(QFileInfo(path).exists() || QFileInfo(path).isSymLink()) << name;
    }
    // Removing a link leaves what it pointed to alone.
    EXPECT_EQ(readFile(dir.filePath("kept/file")), "keep");

    // The process file system refuses every deletion, whoever asks.
    EXPECT_TRUE(removeDirectoryRecursive("/proc/version").error.startsWith("Could not remove directory: /proc/version ("));
}

TEST(FileUtilsTest, ReadAndWriteEntireFiles)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("data.bin");
    ASSERT_TRUE(writeEntireFile(path, QByteArray("a much longer first content")).ok);
    // Shorter than the first content, so any old bytes left behind would show up in the read
    // below.
    ASSERT_TRUE(writeEntireFile(path, QByteArray("new", 3)).ok);
    // The length is given because the data starts with a zero byte, at which a plain C string
    // would end.
    ASSERT_TRUE(appendToFile(path, QByteArray("\0+", 2)).ok);
    const Result<QByteArray> read = readEntireFile(path);
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.value, QByteArray("new\0+", 5));

    const QString missing = dir.filePath("no-dir/file");
    EXPECT_TRUE(readEntireFile(missing).error.startsWith("Unable to open file for reading '" + missing + "': "));
    EXPECT_TRUE(writeEntireFile(missing, "x").error.startsWith("Unable to open file for writing '" + missing + "': "));
    // Only the common beginning is compared, so the test does not depend on whether opening or
    // reading the folder is what fails.
    EXPECT_TRUE(readEntireFile(dir.path()).error.startsWith("Unable to"));

    // On Linux this device can be opened, but each write to it fails for lack of space, which
    // reaches the write error without filling a disk.
    if (QFileInfo::exists("/dev/full")) {
        const Result<void> full = appendToFile("/dev/full", QByteArray(10, 'x'));
        EXPECT_TRUE(full.error.startsWith("Unable to write file '/dev/full': ")) << qPrintable(full.error);
    }
}

TEST(FileUtilsTest, AReplacementCutShortLeavesTheOldFileWhole)
{
    // Cut short on a full volume, or midway by the file size limit as by a
    // crash: the replacement fails and the old file stays as it was, alone.
    QTemporaryDir dir;
    SmallVolume volume(dir.filePath("volume"), 64 * 1024);
    struct Row {
        const char* cause;
        QString folder;
        qint64 sizeLimit;
    };
    // A limit of 0 marks the row that relies on the small volume. The new content of 256 KiB
    // exceeds both the 64 KiB volume and the 16 KiB limit, while the old content of 1000 bytes
    // fits in either.
    const Row rows[] = { { "a full volume", dir.filePath("volume"), 0 }, { "the file size limit", dir.filePath("plain"), 16 * 1024 } };
    for (const Row& row : rows) {
        if (row.sizeLimit == 0 && !volume.isMounted())
            continue; // mounting a tmpfs needs the superuser
        const QString path = row.folder + "/channel.vmoptions";
        const QByteArray old = QByteArray("-Xmx2048m\n").repeated(100);
        ASSERT_TRUE(writeFile(path, old));
        Result<void> replaced;
        {
            // The limit lives only in this inner block, so it is gone before the results are
            // checked.
            std::optional<FileSizeLimit> limit;
            if (row.sizeLimit > 0)
                limit.emplace(row.sizeLimit);
            replaced = writeEntireFile(path, QByteArray(256 * 1024, 'n'));
        }
        EXPECT_TRUE(replaced.error.startsWith("Unable to write file '" + path + "': ")) << row.cause << ": " << qPrintable(replaced.error);
        const QByteArray kept = readFile(path);
        // Compared with == so that a failure prints the two sizes and not the contents.
        EXPECT_TRUE(kept == old) << row.cause << ": the file holds " << kept.size() << " bytes, not the old " << old.size();
        // Hidden files are listed too, so a leftover temporary file fails the check even if its
        // name starts with a dot.
        EXPECT_EQ(QDir(row.folder).entryList(QDir::Files | QDir::Hidden), QStringList { "channel.vmoptions" }) << row.cause;
    }
}

TEST(FileUtilsTest, CopyAndMoveTrees)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("src/bin/run.sh"), "#!/bin/sh\n");
    QFile::setPermissions(dir.filePath("src/bin/run.sh"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The target is relative, so the copied link must resolve inside the copy. The check on the
    // copied launcher would fail if the link still led back to src or had become a plain file.
    ASSERT_TRUE(QFile::link("bin/run.sh", dir.filePath("src/launcher")));

    ASSERT_TRUE(copyRecursively(dir.filePath("src"), dir.filePath("copy")).ok);
    EXPECT_EQ(readFile(dir.filePath("copy/bin/run.sh")), "#!/bin/sh\n");
    EXPECT_TRUE(QFileInfo(dir.filePath("copy/bin/run.sh")).isExecutable());
    EXPECT_EQ(QFileInfo(dir.filePath("copy/launcher")).symLinkTarget(), dir.filePath("copy/bin/run.sh"));

    ASSERT_TRUE(moveFile(dir.filePath("copy"), dir.filePath("moved")).ok);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("copy")));
    EXPECT_EQ(readFile(dir.filePath("moved/bin/run.sh")), "#!/bin/sh\n");

    // Failures carry the program's own explanation; a leading "-" is a name.
    const QString missing = dir.filePath("missing");
    const Result<void> copyFailure = copyRecursively(missing, dir.filePath("x"));
    EXPECT_TRUE(copyFailure.error.startsWith("Failed to copy from " + missing + " to " + dir.filePath("x") + ". "));
    EXPECT_TRUE(copyFailure.error.contains("No such file or directory")) << qPrintable(copyFailure.error);
    const Result<void> moveFailure = moveFile(missing, dir.filePath("x"));
    EXPECT_TRUE(moveFailure.error.startsWith("Failed to move from " + missing + " to " + dir.filePath("x") + ". "));
    EXPECT_TRUE(moveFailure.error.contains("No such file or directory")) << qPrintable(moveFailure.error);

    // From inside the folder the file can be named by a bare -v, with no path in front to hide the
    // dash from an option parser.
    QDir::setCurrent(dir.path());
    writeFile(dir.filePath("-v"), "dash");
    EXPECT_TRUE(moveFile("-v", "plain").ok);
    EXPECT_EQ(readFile(dir.filePath("plain")), "dash");
    // Leaves the temporary folder before its destructor deletes it, so later tests do not run in a
    // directory that is gone.
    QDir::setCurrent(QDir::homePath());
}

// The expected folder comes from the running test binary, so the check holds wherever that binary
// is placed.
TEST(FileUtilsTest, ApplicationInstallDirIsTheExecutablesFolder)
{
    EXPECT_EQ(OS::getApplicationInstallDir(), QFileInfo(QCoreApplication::applicationFilePath()).absolutePath());
}
