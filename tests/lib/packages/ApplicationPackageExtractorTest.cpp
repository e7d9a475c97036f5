/*
 * Runs ApplicationPackageExtractor against real packages and checks both the error text and the
 * tree left on disk. A test builds its package with the command-line tools, by writing or patching
 * bytes, or from a short Python recipe, then calls extract() and compares the build directory with
 * a literal list or with what tar or unzip makes of the same package. The fixture gives a test its
 * own temporary sandbox holding a source, a build and an outside folder; a sentinel file in the
 * last one reveals writes that leave the build directory. Tables whose rows unpack files share
 * that sandbox, so they empty the build directory between rows. Some tests need the superuser, to
 * make device nodes, mount a small volume or switch to an unprivileged user and back.
 */
#include "packages/ApplicationPackageExtractor.h"
#include "packages/PackageName.h"

#include "ArchiveRecipes.h"
#include "LyingArchives.h"
#include "support/ReadOnlyFolder.h"
#include "support/SmallVolume.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Builds the feed item the extractor is driven by; package type, strip count and command vary, the
// rest is fixed. The fixed id and build matter to callers: with "tool" and "241.5" a copied
// single-file package is expected under the name tool-241.5.
RemoteFeedItem entry(const QString& type, int strip, const QString& command = QString())
{
    QJsonObject package { { QStringLiteral("type"), type }, { QStringLiteral("strip_directories"), strip } };
    // The test is for null, not for empty: the default argument is a null string and leaves the
    // key out of the item, while an explicitly empty command would still be inserted.
    if (!command.isNull())
        package.insert(QStringLiteral("command"), command);
    return RemoteFeedItem(
        QJsonObject { { QStringLiteral("id"), QStringLiteral("tool") }, { QStringLiteral("version"), QStringLiteral("2024.1") },
            { QStringLiteral("build"), QStringLiteral("241.5") }, { QStringLiteral("package"), package } });
}

// How a refusal of a package of entry() begins: it names the tool and the
// package, never the place the package was downloaded to.
QString refusalStart() { return "Refused to extract " + PackageName::of(entry(QStringLiteral("zip"), 0)) + ": "; }

// Every file and link below a directory, relative and sorted; links show
// their target, and nothing is followed through them.
QStringList tree(const QString& root)
{
    // Folders themselves are not listed, so an empty folder left behind does not show up here.
    // Checks that must rule out empty folders too use QDir::entryList instead.
    QStringList entries;
    // Hidden brings in names such as .hidden and .feed, and System brings in dangling links and
    // special files, which Qt otherwise leaves out. FollowSymlinks is not given, so the iterator
    // does not descend into a linked folder.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString relative = QDir(root).relativeFilePath(info.filePath());
        // The link test has to come first: isDir() answers for the target of a link, so a link to
        // a folder would otherwise be skipped as a folder. symLinkTarget() gives an absolute path,
        // so a link holding just "bin" is listed as pointing to the full path of bin beside it.
        if (info.isSymLink())
            entries << relative + QStringLiteral(" -> ") + QFile::symLinkTarget(info.filePath());
        else if (!info.isDir())
            entries << relative;
    }
    // The iterator promises no order. Sorting makes the result comparable with literal lists,
    // which must therefore be written in QString order, where "." comes before letters: .hidden,
    // bin/x, readme.txt.
    entries.sort();
    return entries;
}

// Shared sandbox and package builders. The value-returning helpers use EXPECT, because ASSERT can
// only leave a void function; a package that could not be built is therefore reported and still
// handed to the caller.
class ApplicationPackageExtractorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sandbox.isValid());
        for (const QString& dir : { source, target, outside })
            ASSERT_TRUE(QDir().mkpath(dir));
        // The sentinel. Tests compare the listing of the outside folder with this single name, so
        // a file added there, or this one moved away, fails them.
        write(outside + QStringLiteral("/keep.txt"));
    }

    // Writes the file's own path as its content, which makes files distinguishable: a test can
    // tell from the bytes which source file an unpacked one came from. Missing parent folders are
    // made first. A failed ASSERT leaves just this helper, not the test that called it.
    static void write(const QString& path, bool executable = false)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(path.toUtf8());
        file.close();
        // The owner's execute bit is added to the permissions the file was created with, so the
        // other bits still follow the umask.
        if (executable) {
            ASSERT_TRUE(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
        }
    }

    // Creates files below the source folder. A name ending in .sh is made executable and other
    // names are not, so tool/bin/pravik.sh can later show whether the execute bit survived packing
    // and unpacking.
    void files(const QStringList& relativePaths)
    {
        for (const QString& path : relativePaths)
            write(source + QLatin1Char('/') + path, path.endsWith(QLatin1String(".sh")));
    }

    // Makes a symbolic link below the source folder. The target is stored as given and need not
    // exist: "bin" stays relative to the folder that holds the link, while an absolute path such
    // as the outside folder stays absolute.
    void link(const QString& relativePath, const QString& linkTarget)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(source + QLatin1Char('/') + relativePath).absolutePath()));
        // QFile::link takes the target first and the name of the new link second.
        ASSERT_TRUE(QFile::link(linkTarget, source + QLatin1Char('/') + relativePath));
    }

    // Packs members of the source tree with the real tools.
    QString pack(const QString& type, const QStringList& arguments)
    {
        // The package is written beside the source folder, not in it, so packing "." cannot pick
        // up the archive being written.
        const QString package = sandbox.filePath(QStringLiteral("package.") + type);
        // zip adds to an archive that already exists, so a leftover package would carry the
        // members of an earlier row into this one.
        QFile::remove(package);
        QProcess process;
        // Members are named relative to the source folder: packing "tool" gives tool/bin/...,
        // without the sandbox path in front.
        process.setWorkingDirectory(source);
        // Of the zip options, -y stores a link as a link. Without it zip would follow the link and
        // pack the content of its target, and the tests about links would have none to look at.
        if (type == QLatin1String("zip"))
            process.start(QStringLiteral("zip"), QStringList { QStringLiteral("-qry"), package } + arguments);
        else
            process.start(QStringLiteral("tar"), QStringList { QStringLiteral("-czf"), package } + arguments);
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return package;
    }

    // A zip whose one stored, empty member claims `claimedSize` bytes in its
    // 64-bit size fields: the listing believes the claim, so a package that
    // would fill the disk can be shown without writing one.
    QString zipClaimingSize(const QString& memberName, quint64 claimedSize)
    {
        // The archive is one local header, one central directory record and the end record, with
        // no data between them. For the name huge.img these take 30 + 8 + 20 = 58 bytes, 46 + 8 +
        // 20 = 74 bytes and 22 bytes.
        const QString package = sandbox.filePath(QStringLiteral("claims.zip"));
        QByteArray bytes;
        // Appends the low `width` bytes of a value, least significant first, as zip stores
        // numbers: put(0x04034b50, 4) gives the bytes 50 4b 03 04, which begin with "PK".
        const auto put = [&bytes](quint64 value, int width) {
            for (int i = 0; i < width; ++i)
                bytes.append(char((value >> (8 * i)) & 0xff));
        };
        const QByteArray name = memberName.toUtf8();
        // The zip64 extra field: identifier 1, a payload length of 16, then the two 8-byte sizes,
        // uncompressed before compressed. It is 2 + 2 + 8 + 8 = 20 bytes long, which is the extra
        // length both headers must state.
        const auto sizesExtra = [&] {
            put(0x0001, 2);
            put(16, 2);
            put(claimedSize, 8); // uncompressed
            put(0, 8); // compressed
        };
        // Local header.
        put(0x04034b50, 4);
        // Version 4.5 of the format is the one that brings the 64-bit fields. The flags and the
        // method that follow are zero, so the member is stored, and a zero checksum is the right
        // CRC-32 for empty data.
        put(45, 2);
        put(0, 2);
        put(0, 2);
        put(0, 4);
        put(0, 4);
        // All ones in a 32-bit size field sends the reader to the 64-bit extra field for the real
        // value. Both sizes are marked this way, so both must be present in the extra field.
        put(0xffffffff, 4);
        put(0xffffffff, 4);
        put(quint64(name.size()), 2);
        put(20, 2);
        bytes.append(name);
        sizesExtra();
        // Central directory.
        const int centralOffset = bytes.size();
        put(0x02014b50, 4);
        // The high byte, 3, names Unix as the system that made the entry. It is what makes readers
        // take the upper half of the external attributes below as a Unix file mode.
        put((3 << 8) | 45, 2);
        put(45, 2);
        put(0, 2);
        put(0, 2);
        put(0, 4);
        put(0, 4);
        put(0xffffffff, 4);
        put(0xffffffff, 4);
        // The name and extra lengths have to match the local header and the bytes appended below,
        // or a reader would look for the next record in the wrong place.
        put(quint64(name.size()), 2);
        put(20, 2);
        put(0, 2);
        put(0, 2);
        put(0, 2);
        // Octal 0100644 is a regular file with mode 0644. It sits in the upper 16 bits, where Unix
        // zip tools keep the mode.
        put(quint64(0100644) << 16, 4);
        // The local header starts at offset 0, as it is the first thing in the archive.
        put(0, 4);
        bytes.append(name);
        sizesExtra();
        // Taken before the end record is appended, so it covers exactly the central directory.
        const int centralSize = bytes.size() - centralOffset;
        // End of the central directory.
        put(0x06054b50, 4);
        // Both disk numbers are zero, then the member count is given twice, for this disk and in
        // total. The plain 32-bit end record is enough, since only the claimed size is large, not
        // the offsets or the count.
        put(0, 2);
        put(0, 2);
        put(1, 2);
        put(1, 2);
        put(quint64(centralSize), 4);
        put(quint64(centralOffset), 4);
        put(0, 2);
        QFile file(package);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return package;
    }

    // Member names that the tools will not write are made by renaming
    // members of equal length inside the archive's bytes.
    static void patch(const QString& package, const QByteArray& from, const QByteArray& to)
    {
        // Equal length keeps the length fields and recorded offsets of the archive valid. Zip
        // checksums cover a member's data, not its name, so renaming alone does not upset them.
        ASSERT_EQ(from.size(), to.size());
        QFile file(package);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        // Without this check a pattern that matches nothing would leave an ordinary package, and
        // the test would then judge something other than what it describes.
        ASSERT_TRUE(bytes.contains(from));
        // Replaces each occurrence, which a zip needs: a member's name stands in its local header
        // and again in the central directory.
        bytes.replace(from, to);
        // Reading left the position at the end of the file. Going back to the start overwrites the
        // old bytes, and as the length is unchanged nothing has to be truncated.
        file.seek(0);
        file.write(bytes);
    }

    // A zip made by a few lines of Python, with `out` as its path.
    QString zipFrom(const QString& recipe)
    {
        const QString package = sandbox.filePath(QStringLiteral("recipe.zip"));
        EXPECT_TRUE(runArchiveRecipe(recipe, package));
        return package;
    }

    // Unpacks into the build directory unless another folder is given; an empty `into` stands for
    // the default.
    Result<void> extract(const RemoteFeedItem& item, const QString& package, const QString& into = QString())
    {
        return ApplicationPackageExtractor(item, package, into.isEmpty() ? target : into).extract();
    }

    // Must stay declared before the three paths below. Members are initialised in declaration
    // order, and their initialisers already call filePath() on the sandbox.
    QTemporaryDir sandbox;
    const QString source = sandbox.filePath(QStringLiteral("source"));
    const QString target = sandbox.filePath(QStringLiteral("build"));
    const QString outside = sandbox.filePath(QStringLiteral("outside"));
};

} // namespace

// Runs the same tree through tar.gz and zip at strip levels -1, 0, 1 and 2; a negative level must
// behave like 0. The files sit at depths of two, three and four components, so level 2 shows where
// the two formats part: tool/.hidden has nothing left after two components and is dropped from the
// tar, but kept as .hidden from the zip.
TEST_F(ApplicationPackageExtractorTest, StripLevelsOfTarAndZip)
{
    files({ QStringLiteral("tool/bin/pravik.sh"), QStringLiteral("tool/lib/core/x.jar"), QStringLiteral("tool/.hidden") });
    struct Row {
        const char* type;
        int strip;
        QStringList expected;
    };
    const QStringList unstripped { "tool/.hidden", "tool/bin/pravik.sh", "tool/lib/core/x.jar" };
    const QStringList once { ".hidden", "bin/pravik.sh", "lib/core/x.jar" };
    const Row rows[] = {
        { "tar.gz", 0, unstripped },
        { "tar.gz", -1, unstripped },
        { "tar.gz", 1, once },
        // tar drops members with too few components; the zip stripping keeps top-level files.
        { "tar.gz", 2, { "core/x.jar", "pravik.sh" } },
        { "zip", 0, unstripped },
        { "zip", -1, unstripped },
        { "zip", 1, once },
        { "zip", 2, { ".hidden", "core/x.jar", "pravik.sh" } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.type) + " strip " + std::to_string(row.strip));
        // Just the build directory is emptied here. The source tree stays, as each row packs the
        // same files.
        ASSERT_TRUE(QDir(target).removeRecursively() && QDir().mkpath(target));
        const QString type = QString::fromLatin1(row.type);
        const Result<void> result = extract(entry(type, row.strip), pack(type, { QStringLiteral("tool") }));
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_EQ(tree(target), row.expected);
        // Level 1 is the one at which the script lands at bin/pravik.sh; at the other levels that
        // path does not exist.
        if (row.strip == 1) {
            EXPECT_TRUE(QFileInfo(target + QStringLiteral("/bin/pravik.sh")).isExecutable());
        }
    }
}

// Stripping a zip lifts the content of top-level folders once per level and leaves files already
// at the top where they are. The rows cover names that get in each other's way while being lifted.
TEST_F(ApplicationPackageExtractorTest, ZipStrippingKeepsEveryFile)
{
    struct Row {
        const char* name;
        QStringList members;
        int strip;
        QStringList expected;
        // Empty for rows that must succeed. Every string starts with an empty prefix, so for those
        // rows the comparison of result.ok does the checking.
        QString errorPrefix;
    };
    // In the two-pass row a/b/f1 becomes b/f1 and then f1. In the child-named-like-its-parent row
    // tool/tool/x must become tool/x while the outer tool folder is still being taken away, and
    // with three nested tool folders and two passes exactly one of them remains.
    const Row rows[] = {
        { "top-level file stays", { "readme.txt", "tool/bin/x" }, 1, { "bin/x", "readme.txt" }, {} },
        { "two passes", { "a/b/f1", "a/c/f2" }, 2, { "f1", "f2" }, {} },
        { "child named like its parent", { "tool/tool/x", "tool/other" }, 1, { "other", "tool/x" }, {} },
        { "named like its parent twice", { "tool/tool/tool/x" }, 2, { "tool/x" }, {} },
        { "hidden directory", { ".config/f" }, 1, { "f" }, {} },
        // Stripping would lay b/x over a's x: refused before anything is written.
        { "clash between siblings", { "a/x", "a/only-a", "b/x" }, 1, {}, QStringLiteral("Refused to extract ") },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The source folder is emptied as well, since the rows pack "." and files of an earlier
        // row would otherwise end up in the package.
        ASSERT_TRUE(QDir(source).removeRecursively() && QDir(target).removeRecursively() && QDir().mkpath(target));
        files(row.members);
        const Result<void> result = extract(entry(QStringLiteral("zip"), row.strip), pack(QStringLiteral("zip"), { QStringLiteral(".") }));
        EXPECT_EQ(result.ok, row.errorPrefix.isEmpty()) << result.error.toStdString();
        EXPECT_TRUE(result.error.startsWith(row.errorPrefix)) << result.error.toStdString();
        EXPECT_EQ(tree(target), row.expected);
    }
}

// Lifting must treat a link to a folder as a link. Were one followed on the second pass, the
// content of its target would be lifted too, and keep.txt would turn up in the build directory.
TEST_F(ApplicationPackageExtractorTest, StrippingKeepsLinksAndNeverFollowsThem)
{
    files({ QStringLiteral("tool/bin/x") });
    link(QStringLiteral("tool/out"), outside);
    link(QStringLiteral("tool/rel"), QStringLiteral("bin"));
    // This link is at the top level from the start, next to the folder tool, so it goes through
    // both passes without moving.
    link(QStringLiteral("toplink"), outside);
    const Result<void> result = extract(entry(QStringLiteral("zip"), 2), pack(QStringLiteral("zip"), { QStringLiteral(".") }));
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    // Pass one lifts tool's children; pass two lifts only the real directory bin.
    EXPECT_EQ(tree(target), QStringList({ "out -> " + outside, "rel -> " + target + "/bin", "toplink -> " + outside, "x" }));
    // The rel link now names a bin folder that the second pass removed, which is fine as links are
    // carried over as they are. What counts is that the folder behind the absolute links still
    // holds its file.
    EXPECT_EQ(tree(outside), QStringList { "keep.txt" });
}

// Each row packs a member whose name, or a link in its path, leads out of the build directory. A
// row passes if the package is refused, or if it unpacks inside, and in both cases the outside
// folder and the sandbox must look as before.
TEST_F(ApplicationPackageExtractorTest, NothingLandsOutsideTheBuildDirectory)
{
    const QString evil = outside + QStringLiteral("/evil.txt");
    const QByteArray absolute = evil.toUtf8();
    struct Row {
        const char* name;
        const char* type;
        // A function rather than a ready package, because the loop empties the source folder just
        // before it is called. The lambdas refer to locals of the test, so the table must not
        // outlive it.
        std::function<QString()> build;
        QString errorPrefix; // empty: extracted, inside the build directory
    };
    const QString refused = QStringLiteral("Refused to extract ");
    const Row rows[] = {
        { "tar ../ member", "tar.gz",
            [&] {
                files({ "evil.txt" });
                // The transform renames the member while it is being packed, and -P keeps tar from
                // removing the leading ../ on its way into the archive.
                return pack(QStringLiteral("tar.gz"), { "-P", "--transform", "s,^evil.txt,../outside/evil.txt,", "evil.txt" });
            },
            refused },
        { "tar ../ member with stripping", "tar.gz",
            [&] {
                files({ "evil.txt", "top/ok.txt" });
                // The climb is hidden behind an ordinary first component. Seen from the build
                // directory, top/../../outside/evil.txt goes into top, back out, up to the sandbox
                // and then into outside.
                return pack(
                    QStringLiteral("tar.gz"), { "-P", "--transform", "s,^evil.txt,top/../../outside/evil.txt,", "top", "evil.txt" });
            },
            refused },
        // tar strips the leading "/": the member lands inside.
        { "tar absolute member", "tar.gz",
            [&] {
                files({ "evil.txt" });
                // Again -P is needed, this time to keep the leading slash in the archive.
                return pack(QStringLiteral("tar.gz"), { "-P", "--transform", "s,^evil.txt," + evil + ",", "evil.txt" });
            },
            QString() },
        { "tar member through a link", "tar.gz",
            [&] {
                files({ "other/evil.txt" });
                link("top/link", outside);
                // The order of the arguments matters: top is packed first, so the link top/link
                // comes before the file from the folder other, which the transform renames to
                // top/link/evil.txt.
                return pack(QStringLiteral("tar.gz"), { "--transform", "s,^other,top/link,", "top", "other" });
            },
            refused },
        { "zip ../ member", "zip",
            [&] {
                files({ "XX/outside/evil.txt", "top/ok.txt" });
                const QString package = pack(QStringLiteral("zip"), { "." });
                // XX and .. are both two characters long, so the patched name fits the space of
                // the original one.
                patch(package, "XX/outside", "../outside");
                return package;
            },
            refused },
        { "zip absolute member", "zip",
            [&] {
                // Q takes the place of the leading slash, since zip stores relative names. The
                // patch below puts the slash back without changing the length.
                files({ "Q" + evil.mid(1) });
                const QString package = pack(QStringLiteral("zip"), { "." });
                patch(package, "Q" + absolute.mid(1), absolute);
                return package;
            },
            refused },
        { "zip member through a link", "zip",
            [&] {
                // A folder and a link cannot share a name on disk, so the folder is packed as lonk
                // and renamed in the archive. Afterwards top/link is a link and top/link/evil.txt
                // a file below it.
                files({ "top/lonk/evil.txt" });
                link("top/link", outside);
                const QString package = pack(QStringLiteral("zip"), { "top" });
                patch(package, "top/lonk/", "top/link/");
                return package;
            },
            refused },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(QDir(source).removeRecursively() && QDir(target).removeRecursively() && QDir().mkpath(target));
        const QString package = row.build();
        const Result<void> result = extract(entry(QString::fromLatin1(row.type), 1), package);
        EXPECT_EQ(result.ok, row.errorPrefix.isEmpty()) << result.error.toStdString();
        EXPECT_TRUE(result.error.startsWith(row.errorPrefix)) << result.error.toStdString();
        EXPECT_EQ(tree(outside), QStringList { "keep.txt" });
        // Looks for anything new beside the build directory. The expected names are in sorted
        // order, in which package.* falls between outside and source.
        EXPECT_EQ(QDir(sandbox.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
            QStringList({ "build", "outside", QFileInfo(package).fileName(), "source" }));
        // The package name depends on the type, so a package left here would appear as an extra
        // name in the sandbox listing of a later row.
        QFile::remove(package);
    }
}

// For packages that are one file, extraction is a copy into the build directory under the id and
// build, followed for app_image by a rename to the command. The rows check the resulting name, the
// execute bit and the message when the rename cannot be done.
TEST_F(ApplicationPackageExtractorTest, SingleFilePackages)
{
    const QString package = sandbox.filePath(QStringLiteral("download.bin"));
    // Written without the execute bit, so a bit found on the result was set by the extraction and
    // not carried over from the download.
    write(package);
    const QString copy = target + QStringLiteral("/tool-241.5");
    struct Row {
        const char* type;
        QString command;
        QStringList expected;
        QString error;
    };
    // For the types run and copy a command has no effect. For app_image a missing command, one
    // that climbs out with ../ and one in a folder that does not exist all fail at the rename, and
    // the copy stays under its first name, tool-241.5.
    const Row rows[] = {
        { "app_image", QStringLiteral("tool.AppImage"), { "tool.AppImage" }, {} },
        { "run", QString(), { "tool-241.5" }, {} },
        { "copy", QStringLiteral("ignored.sh"), { "tool-241.5" }, {} },
        { "app_image", QString(), { "tool-241.5" },
            "Failed to rename " + copy + " to " + target + ". Combined path '" + target + "' is not under install directory '" + target
                + "'" },
        { "app_image", QStringLiteral("../escape.AppImage"), { "tool-241.5" },
            "Failed to rename " + copy + " to " + sandbox.filePath("escape.AppImage") + ". Invalid symbols in path: ../escape.AppImage" },
        { "app_image", QStringLiteral("bin/tool.AppImage"), { "tool-241.5" },
            "Failed to rename " + copy + " to " + target + "/bin/tool.AppImage" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.type) + " " + row.command.toStdString());
        ASSERT_TRUE(QDir(target).removeRecursively() && QDir().mkpath(target));
        const Result<void> result = extract(entry(QString::fromLatin1(row.type), 0, row.command), package);
        EXPECT_EQ(result.error, row.error);
        EXPECT_EQ(tree(target), row.expected);
        const QFileInfo produced(target + QLatin1Char('/') + row.expected.first());
        // The execute bit is expected on app_image rows even when their rename failed, and must be
        // absent for run and copy.
        EXPECT_EQ(produced.permission(QFileDevice::ExeOwner), QString::fromLatin1(row.type) == QLatin1String("app_image"));
    }
    // The last row left its copy in place. An escape.AppImage would be listed next to
    // download.bin, so this also shows that the ../ command moved nothing.
    EXPECT_EQ(tree(sandbox.path()), QStringList({ "build/tool-241.5", "download.bin", "outside/keep.txt" }));

    // A copy never replaces what is already there.
    EXPECT_EQ(extract(entry(QStringLiteral("run"), 0), package).error, "Failed to copy downloaded file to " + copy);
}

// Covers what ends without a usable package: unknown types, types of other platforms, tools that
// fail, missing files and folders, and a missing tool.
TEST_F(ApplicationPackageExtractorTest, RefusalsAndToolFailures)
{
    const QString package = sandbox.filePath(QStringLiteral("package.tar.gz"));
    write(package); // not an archive
    // A directory of the build left from before: no stripping follows a failed unzip.
    write(target + QStringLiteral("/kept/inner.txt"));
    struct Row {
        const char* type;
        QString error;
        bool reasonFollows = false; // error is the start, the tool's reason follows
    };
    // Type names are matched with their case, so TAR.GZ and Zip count as unknown. An empty type
    // gives the same message with nothing after it.
    const Row rows[] = {
        { "TAR.GZ", QStringLiteral("Not implemented extract for TAR.GZ") },
        { "Zip", QStringLiteral("Not implemented extract for Zip") },
        { "", QStringLiteral("Not implemented extract for ") },
        { "nsis", QStringLiteral("NSIS extract is available only on Windows") },
        { "nsis_extract", QStringLiteral("NSIS extract is available only on Windows") },
        { "dmg", QStringLiteral("Disk image packages can only be extracted on macOS") },
        // The tools' own reasons follow their exit codes.
        { "tar.gz", QStringLiteral("Process exit code: 2. gzip: stdin: not in gzip format; "), true },
        { "zip", QStringLiteral("Process exit code: 9. "), true },
    };
    // The build directory is deliberately not emptied between these rows: each one must leave the
    // folder from before untouched.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        const QString error = extract(entry(QString::fromLatin1(row.type), 1), package).error;
        if (row.reasonFollows) {
            EXPECT_TRUE(error.startsWith(row.error)) << error.toStdString();
            // The wording after the prefix comes from the tool and may differ between systems, so
            // the check asks just that something follows.
            EXPECT_GT(error.size(), row.error.size());
        } else {
            EXPECT_EQ(error, row.error);
        }
        EXPECT_EQ(tree(target), QStringList { "kept/inner.txt" });
    }

    // The message gives the file's name without the folder it was looked for in.
    EXPECT_EQ(extract(entry(QStringLiteral("tar.gz"), 0), sandbox.filePath(QStringLiteral("gone/missing.tar.gz"))).error,
        "Failed to find file missing.tar.gz to extract");
    const QString noTarget = sandbox.filePath(QStringLiteral("no-build"));
    EXPECT_EQ(ApplicationPackageExtractor(entry(QStringLiteral("tar.gz"), 0), package, noTarget).extract().error,
        "Failed to find target directory " + noTarget + " to extract");

    // PATH is pointed at a folder that holds no tar. It applies to the whole process, so it is put
    // back right after the call and before the expectation, and later tests find their tools
    // again.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", outside.toUtf8());
    const Result<void> withoutTar = extract(entry(QStringLiteral("tar.gz"), 0), package);
    qputenv("PATH", path);
    EXPECT_EQ(withoutTar.error, "File is not found: ");
}

// Packages that try to decide more than their own files: the marker, special
// files, set-id bits, their unpacked size, clashing top folders.
TEST_F(ApplicationPackageExtractorTest, HostilePackagesAreRefusedBeforeAnythingIsWritten)
{
    // The marker links below point at this file. Were the marker written through such a link, the
    // content of the file would change, which the loop checks besides the listing.
    const QString outsideFile = outside + QStringLiteral("/keep.txt");
    struct Row {
        const char* name;
        const char* type;
        int strip;
        std::function<QString()> build;
        // A fragment looked for anywhere in the error; the start of the message is checked
        // separately.
        QString reason;
    };
    // What counts is the name after stripping: top/.feed with one level stripped and ./.feed with
    // none both come out as .feed, as a file or as a link.
    const QString marker = QStringLiteral("takes the name of the build's marker");
    const Row rows[] = {
        { "tar marker file", "tar.gz", 1,
            [&] {
                files({ "top/.feed", "top/ok.txt" });
                return pack("tar.gz", { "top" });
            },
            marker },
        { "tar marker link out of the tree", "tar.gz", 1,
            [&] {
                files({ "top/ok.txt" });
                link("top/.feed", outsideFile);
                return pack("tar.gz", { "top" });
            },
            marker },
        { "tar marker without stripping", "tar.gz", 0,
            [&] {
                files({ ".feed" });
                return pack("tar.gz", { "./.feed" });
            },
            marker },
        { "zip marker file", "zip", 1,
            [&] {
                files({ "top/.feed", "top/ok.txt" });
                return pack("zip", { "top" });
            },
            marker },
        { "zip marker link", "zip", 0,
            [&] {
                link(".feed", outsideFile);
                return pack("zip", { ".feed" });
            },
            marker },
        { "tar device node", "tar.gz", 1,
            [&] {
                files({ "top/ok.txt" });
                // A character device, which only the superuser may create; run by anyone else,
                // this expectation fails.
                EXPECT_EQ(::mknod(QFile::encodeName(source + "/top/null").constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
                return pack("tar.gz", { "top" });
            },
            QStringLiteral("the member 'top/null' is a special file") },
        { "tar fifo", "tar.gz", 1,
            [&] {
                files({ "top/ok.txt" });
                // Unlike a device node, a fifo can be made by an ordinary user, yet it is refused
                // with the same reason.
                EXPECT_EQ(::mkfifo(QFile::encodeName(source + "/top/pipe").constData(), 0644), 0);
                return pack("tar.gz", { "top" });
            },
            QStringLiteral("the member 'top/pipe' is a special file") },
        { "tar top folders clash", "tar.gz", 1,
            [&] {
                // With one level stripped, a/bin/ and b/bin/ both become bin. The message names
                // the two folders rather than the scripts in them, as the folders are the first
                // members to clash.
                files({ "a/bin/tool.sh", "b/bin/tool.sh" });
                return pack("tar.gz", { "a", "b" });
            },
            QStringLiteral("the members 'a/bin/' and 'b/bin/' both unpack to 'bin'") },
        { "zip member claiming more than the free space", "zip", 0,
            [&] {
                // One GiB above what is free at this moment: with 10 GiB available the member
                // claims 11 GiB. The free space is read when the row runs, on the volume that
                // holds the build directory.
                return zipClaimingSize(QStringLiteral("huge.img"), quint64(QStorageInfo(target).bytesAvailable()) + (quint64(1) << 30));
            },
            QStringLiteral("more than the ") },
        { "zip without members", "zip", 0, [&] { return zipFrom("zipfile.ZipFile(out, 'w').close()"); },
            QStringLiteral("it holds no member") },
        { "zip member name that is not UTF-8", "zip", 1,
            [&] {
                const QString package
                    = zipFrom("z = zipfile.ZipFile(out, 'w')\nz.writestr('top/ok.txt', 'ok')\nz.writestr('top/cafe.txt', 'x')\nz.close()");
                // The single byte e9 takes the place of the e, so the length stays the same.
                // Followed by a dot it does not form a valid UTF-8 sequence. The C++ escape ends
                // at that dot, as a dot is not a hexadecimal digit.
                patch(package, "top/cafe.txt", "top/caf\xe9.txt");
                return package;
            },
            QStringLiteral("is not valid in the file-name encoding") },
        { "zip member written through a link made before it", "zip", 0,
            [&] {
                // Mode 0o120777 in the upper half of the attributes, with Unix as the creating
                // system, makes the entry a symbolic link whose data is its target. The next
                // member is then named as if that link were a folder, and would replace keep.txt.
                return zipFrom("z = zipfile.ZipFile(out, 'w')\n"
                               "info = zipfile.ZipInfo('top/out'); info.create_system = 3; info.external_attr = 0o120777 << 16\n"
                               "z.writestr(info, '"
                    + outside + "')\nz.writestr('top/out/keep.txt', 'replaced')\nz.close()");
            },
            QStringLiteral("the member 'top/out/keep.txt' lies below the link 'top/out'") },
        { "zip naming one path twice", "zip", 0,
            [&] {
                // Python's zipfile warns when a name is written twice, and the recipe silences
                // that. Both members go into the archive under the same name.
                return zipFrom("import warnings\nwarnings.simplefilter('ignore')\n"
                               "z = zipfile.ZipFile(out, 'w')\nz.writestr('top/a.txt', 'one')\nz.writestr('top/a.txt', 'two')\nz.close()");
            },
            QStringLiteral("it holds 'top/a.txt' twice") },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(QDir(source).removeRecursively() && QDir(target).removeRecursively() && QDir().mkpath(target));
        const QString package = row.build();
        const Result<void> result = extract(entry(QString::fromLatin1(row.type), row.strip), package);
        EXPECT_FALSE(result.ok);
        // No refusal names the download's own path.
        const bool tooBig = row.reason == QLatin1String("more than the ");
        // A lack of space is reported with its own opening, the other rows with the usual refusal
        // that names the tool and the package.
        EXPECT_TRUE(result.error.startsWith(tooBig ? "Not enough free space to unpack the package: " : refusalStart()))
            << result.error.toStdString();
        EXPECT_FALSE(result.error.contains(package)) << result.error.toStdString();
        EXPECT_TRUE(result.error.contains(row.reason)) << result.error.toStdString();
        // Uses entryList rather than tree(), so an empty folder left in the build directory fails
        // the check too.
        EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
        EXPECT_EQ(tree(outside), QStringList { "keep.txt" });
        EXPECT_EQ(readFile(outsideFile), outsideFile.toUtf8());
        QFile::remove(package);
    }
}

// Owners are not restored and set-id bits never survive, from either tool.
TEST_F(ApplicationPackageExtractorTest, ExtractedFilesLoseSetIdBits)
{
    // Both properties are set up on the source files before packing. By default tar restores
    // recorded owners when the superuser runs it, so the owner check says the most in a run as
    // root.
    for (const char* type : { "tar.gz", "zip" }) {
        SCOPED_TRACE(type);
        ASSERT_TRUE(QDir(source).removeRecursively() && QDir(target).removeRecursively() && QDir().mkpath(target));
        files({ "top/bin/tool.sh", "top/lib/data.txt" });
        // Octal 06755 is set-user-id and set-group-id on top of 0755.
        ASSERT_EQ(::chmod(QFile::encodeName(source + "/top/bin/tool.sh").constData(), 06755), 0);
        // The foreign owner goes on another file than the mode, because changing a file's owner
        // may clear its set-id bits. Giving a file away needs the superuser.
        ASSERT_EQ(::chown(QFile::encodeName(source + "/top/lib/data.txt").constData(), 4321, 4321), 0);
        const QString package = pack(QString::fromLatin1(type), { "top" });
        const Result<void> result = extract(entry(QString::fromLatin1(type), 1), package);
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        struct stat status;
        ASSERT_EQ(::lstat(QFile::encodeName(target + "/bin/tool.sh").constData(), &status), 0);
        EXPECT_EQ(status.st_mode & (S_ISUID | S_ISGID), 0u);
        // The ordinary execute bit must still be there: the two special bits are to be dropped,
        // not the whole mode.
        EXPECT_NE(status.st_mode & S_IXUSR, 0u);
        ASSERT_EQ(::lstat(QFile::encodeName(target + "/lib/data.txt").constData(), &status), 0);
        EXPECT_EQ(status.st_uid, ::getuid());
        QFile::remove(package);
    }
}

// Member names are read whole, whatever words they hold: a link named with
// " -> " or a hard link named with " link to " is neither cut short into
// the marker's name nor taken for another member.
TEST_F(ApplicationPackageExtractorTest, MemberNamesHoldingLinkWordsAreReadWhole)
{
    files({ QStringLiteral("top/ok.txt") });
    // A tar listing prints a link as its name, " -> " and the target. Cut at the first arrow, this
    // name would read as .feed and the package would be refused for taking the marker's name.
    link(QStringLiteral("top/.feed -> old"), QStringLiteral("ok.txt"));
    // The same trap for hard links, which tar lists with " link to " between the name and the
    // target.
    ASSERT_EQ(
        ::link(QFile::encodeName(source + "/top/ok.txt").constData(), QFile::encodeName(source + "/top/.feed link to ok.txt").constData()),
        0);
    const Result<void> result = extract(entry(QStringLiteral("tar.gz"), 1), pack(QStringLiteral("tar.gz"), { "top" }));
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    // Three names must come back whole. In the first entry the first arrow belongs to the name,
    // and the second is the one tree() adds before the target.
    EXPECT_EQ(tree(target), QStringList({ ".feed -> old -> " + target + "/ok.txt", ".feed link to ok.txt", "ok.txt" }));
}

// A zip large enough to be unpacked by several threads side by side ends up
// as one would leave it: every file, links inside their folders, no set-id
// bits, the top folder stripped.
TEST_F(ApplicationPackageExtractorTest, LargeZipUnpackedBySeveralThreadsKeepsEveryFile)
{
    // From the folder lib/m1 the link's ../m2/f2.bin leads to lib/m2/f2.bin, and tree() reports it
    // as an absolute path in the build directory.
    QStringList expected { "readme.txt", "lib/m1/current -> " + target + "/lib/m2/f2.bin" };
    QStringList members { "tool/readme.txt" };
    for (int file = 0; file < 600; ++file) {
        // Spreads 600 files over eight folders, 75 in each, by the remainder of the number: f5
        // goes to m5, and f599 to m7, since 599 = 74 * 8 + 7. The checks below rely on these two
        // places.
        const QString name = QStringLiteral("lib/m%1/f%2.bin").arg(file % 8).arg(file);
        members << "tool/" + name;
        expected << name;
    }
    files(members);
    link(QStringLiteral("tool/lib/m1/current"), QStringLiteral("../m2/f2.bin"));
    ASSERT_EQ(::chmod(QFile::encodeName(source + "/tool/lib/m5/f5.bin").constData(), 06755), 0);
    const Result<void> result = extract(entry(QStringLiteral("zip"), 1), pack(QStringLiteral("zip"), { QStringLiteral("tool") }));
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    // The names were collected in number order, but tree() sorts them as text, where f16.bin comes
    // before f8.bin.
    expected.sort();
    EXPECT_EQ(tree(target), expected);
    // A file's content is its source path, so this shows that the data landed under its own name
    // and was not mixed up with that of another member.
    EXPECT_EQ(readFile(target + "/lib/m7/f599.bin"), (source + "/tool/lib/m7/f599.bin").toUtf8());
    struct stat status;
    ASSERT_EQ(::lstat(QFile::encodeName(target + "/lib/m5/f5.bin").constData(), &status), 0);
    EXPECT_EQ(status.st_mode & (S_ISUID | S_ISGID), 0u);
}

// Members that unpack to more than they state: unzip believes the claim and
// writes what the data inflates to; a tar.gz is held against its gzip
// trailer's size, which the lie does not change. On a volume of a few pages
// nothing beyond the stated sizes is ever written, and nothing is left.
TEST_F(ApplicationPackageExtractorTest, MembersUnpackingPastTheirStatedSizesNeverFillTheVolume)
{
    // One MiB in all. The build directory lies inside the volume while the package stays outside
    // it, so what is measured there comes from unpacking.
    SmallVolume volume(sandbox.filePath(QStringLiteral("volume")), 1 << 20);
    if (!volume.isMounted())
        GTEST_SKIP() << "mounting a tmpfs needs the superuser";
    const QString build = sandbox.filePath(QStringLiteral("volume/build"));
    constexpr quint32 STATED = 904;
    files({ QStringLiteral("top/ok.txt") });
    QFile huge(source + QStringLiteral("/top/huge.bin"));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    // 16 MiB, sixteen times the volume. A single repeated byte packs to very little, so the
    // package itself stays small.
    ASSERT_EQ(huge.write(QByteArray(16 << 20, 'x')), 16 << 20);
    huge.close();
    // Two files, one page of the volume each.
    const qint64 statedPages = 2 * 4096;

    struct Row {
        const char* type;
        std::function<QString()> build;
        // The start of the expected message: the zip is refused for the member that lies, the
        // tar.gz for lack of space.
        std::function<QString(const QString& package)> error;
    };
    const Row rows[] = {
        { "zip",
            [&] {
                const QString package = pack(QStringLiteral("zip"), { QStringLiteral("top") });
                EXPECT_TRUE(understateZipMember(package, "top/huge.bin", STATED));
                return package;
            },
            [&](const QString&) { return refusalStart() + "the member 'top/huge.bin' unpacks to more than the 904 bytes it states"; } },
        { "tar.gz",
            [&] {
                // The tar is made uncompressed, altered and then compressed, because a member
                // header cannot be edited in place inside a gzip stream.
                const QString tarFile = sandbox.filePath(QStringLiteral("package.tar"));
                QProcess tar;
                tar.setWorkingDirectory(source);
                tar.start(QStringLiteral("tar"),
                    { QStringLiteral("-cf"), tarFile, QStringLiteral("top/huge.bin"), QStringLiteral("top/ok.txt") });
                EXPECT_TRUE(tar.waitForFinished(60000) && tar.exitCode() == 0);
                EXPECT_TRUE(understateTarMember(tarFile, "top/huge.bin", STATED));
                QProcess gzip;
                // gzip replaces package.tar with package.tar.gz; -f lets it overwrite an earlier
                // result and -n leaves the name and time out of the header.
                gzip.start(QStringLiteral("gzip"), { QStringLiteral("-nf"), tarFile });
                EXPECT_TRUE(gzip.waitForFinished(60000) && gzip.exitCode() == 0);
                return tarFile + QStringLiteral(".gz");
            },
            // The gzip trailer states the whole archive's size, which the
            // member's lie does not change: refused before anything unpacks.
            [&](const QString&) { return QStringLiteral("Not enough free space to unpack the package: "); } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        ASSERT_TRUE(QDir(build).removeRecursively() && QDir().mkpath(build));
        const QString package = row.build();
        // Watching starts after the package is built and stops as soon as extract() returns, so
        // the peak belongs to the extraction alone.
        volume.startWatching();
        const Result<void> result = extract(entry(QString::fromLatin1(row.type), 1), package, build);
        const qint64 peak = volume.stopWatching();
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.error.startsWith(row.error(package))) << result.error.toStdString();
        // Two files of at most 4096 bytes take one page each, 8192 bytes together. Anything
        // written beyond the stated 904 bytes of the large member would soon need a third page.
        EXPECT_LE(peak, statedPages);
        EXPECT_EQ(tree(build), QStringList());
        QFile::remove(package);
    }
}

namespace {

// Drops to the conventional unprivileged user for its life; the `writable`
// folders become that user's.
class OrdinaryUser {
public:
    static constexpr unsigned ID = 65534;

    // Must be created by the superuser: otherwise a step fails here, and the destructor, unable to
    // return to user 0, aborts the process. After the first failed step the remaining ones are
    // skipped and isActive() says so.
    explicit OrdinaryUser(const QStringList& writable)
    {
        m_active = true;
        for (const QString& folder : writable)
            m_active = m_active && ::chown(QFile::encodeName(folder).constData(), ID, ID) == 0;
        // The group goes first, because once the user id is dropped the process may no longer
        // change its group. Just the effective ids change, which leaves the way back open for the
        // destructor.
        m_active = m_active && ::setegid(ID) == 0 && ::seteuid(ID) == 0;
    }
    ~OrdinaryUser()
    {
        // The reverse order: user 0 has to be regained before the group can be set. If that fails
        // the process ends, since the tests after it would run under the wrong user without
        // noticing.
        if (::seteuid(0) != 0 || ::setegid(0) != 0)
            std::abort();
    }
    // Callers must check this before relying on the switch, as the constructor cannot report a
    // failure in any other way.
    bool isActive() const { return m_active; }

private:
    bool m_active = false;
};

} // namespace

// Archives whose bytes other tar readers take differently, or that bring
// nothing to install: each is refused with its reason before tar makes
// anything of it, by root, who could make devices, and by an ordinary user.
TEST_F(ApplicationPackageExtractorTest, TarPackagesReadDifferentlyByOtherReadersAreRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "making the devices and taking another user's id need the superuser";
    // The recipe is Python that writes the tar bytes, and the reason is a fragment the error must
    // contain.
    struct Row {
        const char* name;
        const char* recipe;
        const char* reason;
    };
    // The stated 2560 bytes are five 512-byte blocks: a reader that honours them for a link skips
    // those blocks, one that ignores them reads them as members. Two zero blocks, 1024 bytes,
    // normally end an archive, so a reader that does not take them for data stops there. In the
    // sparse row the map "1, 0, 1048576" announces one region of 1 MiB at offset 0, while the
    // member's real size is given as 10 bytes.
    const Row rows[] = {
        { "pax size before a symbolic link",
            "write(base + pax((b'size', b'2560')) + hdr(b'top/link', b'2', link=b'ok.txt') + hidden + end)",
            "the member 'top/link' is a link that carries 2560 bytes of data" },
        { "pax size before a hard link",
            "write(base + pax((b'size', b'2560')) + hdr(b'top/hard', b'1', link=b'top/ok.txt') + hidden + end)",
            "the member 'top/hard' is a link that carries 2560 bytes of data" },
        { "pax size before a folder", "write(base + pax((b'size', b'2560')) + hdr(b'top/sub/', b'5') + hidden + end)",
            "the member 'top/sub/' is a folder that carries 2560 bytes of data" },
        { "hard link stating a size after a pax header",
            "write(base + pax((b'mtime', b'1')) + file(b'top/a.txt', b'a') + hdr(b'top/hard', b'1', 2560, link=b'top/ok.txt') + hidden + "
            "end)",
            "the member 'top/hard' is a link that carries 2560 bytes of data" },
        { "size in base-64",
            "write(base + hdr(b'top/b64', size_field=b'+AAAAAAAAAI\\0') + hdr(b'top/cover', size=1536) + hidden[:1536] + end)",
            "the member 'top/b64' states its size in a form that tar tools read differently" },
        { "data starting with two zero blocks",
            "write(base + hdr(b'top/b64', size_field=b'+AAAAAAAAQA\\0') + b'\\0' * 1024 + file(b'top/big', b'b' * (1 << 20)) + hidden + "
            "end)",
            "the member 'top/b64' states its size in a form that tar tools read differently" },
        { "members after the end of the archive", "write(base + end + file(b'top/big', b'b' * (1 << 20)) + hidden + end)",
            "it holds data after the end of its archive" },
        { "sparse data map beyond the stated size",
            "write(base + pax((b'GNU.sparse.major', b'1'), (b'GNU.sparse.minor', b'0'), (b'GNU.sparse.name', b'top/sparse.img'),"
            " (b'GNU.sparse.realsize', b'10')) + hdr(b'top/GNUSparseFile.0/sparse.img', size=512 + (1 << 20))"
            " + pad(b'1\\n0\\n1048576\\n') + b's' * (1 << 20) + end)",
            "the member 'top/sparse.img' holds data beyond its size" },
        { "gzip of zeros", "write(b'\\0' * (16 << 20))", "it holds no member" },
        { "no member", "write(end)", "it holds no member" },
        { "name that is not UTF-8", "write(base + file(b'top/caf\\xe9.txt', b'x') + end)", "is not valid in the file-name encoding" },
        // A nameless header after a sparse header whose map says it goes on:
        // the reason says the archive is damaged rather than name a member ''.
        { "sparse map block read as a member",
            "h = bytearray(hdr(b'top/sparse.img', b'S')); h[482] = 1; h[483:495] = num(4096, 12)\n"
            "h[148:156] = b' ' * 8; h[148:156] = b'%06o\\0 ' % sum(h)\n"
            "write(base + bytes(h) + hdr(b'', size_field=b'+AAAAAAAAAI\\0') + hidden + end)",
            "the archive is damaged: it holds a member without a name" },
    };
    const QString package = sandbox.filePath(QStringLiteral("package.tar.gz"));
    for (const Row& row : rows) {
        ASSERT_TRUE(runArchiveRecipe(QString::fromLatin1(row.recipe), package)) << row.name;
        // The same package is tried under both identities, since tar itself behaves differently
        // for the superuser, and the refusal must not depend on that.
        for (const bool asRoot : { true, false }) {
            SCOPED_TRACE(std::string(row.name) + (asRoot ? " as root" : " as an ordinary user"));
            ASSERT_TRUE(QDir(target).removeRecursively() && QDir().mkpath(target));
            // A temporary directory is open to its owner alone. The unprivileged user has to get
            // through it to reach the package, so this comes before the switch.
            makeReachable(sandbox.path());
            // Declared outside the block below, which ends the switch: the checks and the clean-up
            // for the next pass then run as the superuser again.
            Result<void> result;
            {
                std::unique_ptr<OrdinaryUser> user;
                if (!asRoot) {
                    // The build directory is handed to the user, so a refusal cannot be mistaken
                    // for a lack of write permission there.
                    user = std::make_unique<OrdinaryUser>(QStringList { target });
                    ASSERT_TRUE(user->isActive());
                }
                result = extract(entry(QStringLiteral("tar.gz"), 0), package);
            }
            EXPECT_FALSE(result.ok);
            const bool tooBig = QString::fromLatin1(row.reason) == QLatin1String("more than the ");
            EXPECT_TRUE(result.error.startsWith(tooBig ? "Not enough free space to unpack the package: " : refusalStart()))
                << result.error.toStdString();
            EXPECT_TRUE(result.error.contains(QString::fromLatin1(row.reason))) << result.error.toStdString();
            EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
            EXPECT_EQ(tree(outside), QStringList { "keep.txt" });
            // Hidden names are included, to catch a working folder left beside the build directory
            // as well as in it.
            EXPECT_EQ(QDir(sandbox.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                QStringList({ "build", "outside", "package.tar.gz", "source" }));
        }
    }
}

// Names that would make an entry through a link the package made: a link
// out of the tree, then members below it under every spelling of its name
// (empty and "." components, a trailing "/"), as a file, a folder, a link
// and a hard link, in either order; even a link that stays inside is never
// a parent. Each is refused before anything is written, as root and as an
// ordinary user: nothing lands outside, nothing in the build directory,
// no staging folder is left.
TEST_F(ApplicationPackageExtractorTest, NamesLeadingThroughLinksAreRefused)
{
    struct Row {
        const char* name;
        const char* type;
        QString recipe;
        const char* reason;
    };
    // From the staging tree inside the build directory, four levels up is
    // the sandbox, which holds "outside".
    const QString out = QStringLiteral("../../../../outside");
    // Opens the archive and leaves it open. The rows add their members and end with z.close(),
    // without which the central directory would not be written.
    const QString zipStart
        = QStringLiteral("import warnings\nwarnings.simplefilter('ignore')\nz = zipfile.ZipFile(out, 'w')\nzdir(z, 'top/')\n");
    const QString zipLink = zipStart + "zlink(z, 'top/a', '" + out + "')\n";
    // An unfinished Python expression: the text stops after a plus sign, and each row that uses it
    // adds its members, the end of the archive and the closing bracket.
    const QString tarLink
        = "write(hdr(b'top/', b'5', mode=0o755) + file(b'top/ok.txt', b'ok') + hdr(b'top/a', b'2', link=b'" + out + "') + ";
    // The reasons quote the member as the package spells it, but the link in its plain form: both
    // top//a/planted and top/./a/planted lie below 'top/a'. The order of the members makes no
    // difference, and a link later replaced by a folder still counts as a link. A hard link is
    // checked for its target as well as for its own name.
    const Row rows[] = {
        { "zip link below the link, spelled with //", "zip", zipLink + "zlink(z, 'top//a/planted', 'planted')\nz.close()",
            "the member 'top//a/planted' lies below the link 'top/a'" },
        { "zip link below the link, spelled with /./", "zip", zipLink + "zlink(z, 'top/./a/planted', 'planted')\nz.close()",
            "the member 'top/./a/planted' lies below the link 'top/a'" },
        { "zip folder below the link, with a trailing /", "zip", zipLink + "zdir(z, 'top/a/sub/')\nz.close()",
            "the member 'top/a/sub/' lies below the link 'top/a'" },
        { "zip folder at the link, with a trailing /", "zip", zipLink + "zdir(z, 'top/a/')\nz.close()", "it holds 'top/a' twice" },
        { "zip file below the link", "zip", zipLink + "zfile(z, 'top/a/planted', b'x')\nz.close()",
            "the member 'top/a/planted' lies below the link 'top/a'" },
        { "zip file before the link above it", "zip",
            zipStart + "zfile(z, 'top/a/planted', b'x')\nzlink(z, 'top/a', '" + out + "')\nz.close()",
            "the member 'top/a/planted' lies below the link 'top/a'" },
        { "zip file below a link that stays inside", "zip",
            zipStart + "zdir(z, 'top/sub/')\nzlink(z, 'top/a', 'sub')\nzfile(z, 'top/a/x', b'x')\nz.close()",
            "the member 'top/a/x' lies below the link 'top/a'" },
        { "tar file below the link, spelled with //", "tar.gz", tarLink + "file(b'top//a/planted', b'x') + end)",
            "the member 'top//a/planted' lies below the link 'top/a'" },
        { "tar file below the link, spelled with /./", "tar.gz", tarLink + "file(b'top/./a/planted', b'x') + end)",
            "the member 'top/./a/planted' lies below the link 'top/a'" },
        { "tar folder below the link, with a trailing /", "tar.gz", tarLink + "hdr(b'top/a/sub/', b'5') + end)",
            "the member 'top/a/sub/' lies below the link 'top/a'" },
        { "tar link below the link", "tar.gz", tarLink + "hdr(b'top/a/ln', b'2', link=b'planted') + end)",
            "the member 'top/a/ln' lies below the link 'top/a'" },
        { "tar hard link below the link", "tar.gz", tarLink + "hdr(b'top/a/hard', b'1', link=b'top/ok.txt') + end)",
            "the member 'top/a/hard' lies below the link 'top/a'" },
        { "tar hard link to a file below the link", "tar.gz", tarLink + "hdr(b'top/hard', b'1', link=b'top/a/keep.txt') + end)",
            "the link 'top/hard' points below the link 'top/a'" },
        { "tar link replaced by a folder, then a file below", "tar.gz",
            tarLink + "hdr(b'top/a/', b'5') + file(b'top/a/planted', b'x') + end)",
            "the member 'top/a/planted' lies below the link 'top/a'" },
        { "tar file before the link above it", "tar.gz",
            "write(hdr(b'top/', b'5') + file(b'top/a/planted', b'x') + hdr(b'top/a', b'2', link=b'" + out + "') + end)",
            "the member 'top/a/planted' lies below the link 'top/a'" },
        { "tar file spelled with // before the link above it", "tar.gz",
            "write(hdr(b'top/', b'5') + file(b'top//a/./planted', b'x') + hdr(b'top/a', b'2', link=b'" + out + "') + end)",
            "the member 'top//a/./planted' lies below the link 'top/a'" },
        { "tar hard link below a hard link", "tar.gz",
            "write(hdr(b'top/', b'5') + hdr(b'top/l', b'2', link=b'" + out
                + "') + hdr(b'top/a', b'1', link=b'top/l') + file(b'top/a/planted', b'x') + end)",
            "the member 'top/a/planted' lies below the link 'top/a'" },
    };
    // Without the superuser the pass as root is left out and the other one runs under the current
    // user, so this test still works in an ordinary run.
    const bool root = ::geteuid() == 0;
    for (const Row& row : rows) {
        const QString package = sandbox.filePath(QStringLiteral("package.") + QString::fromLatin1(row.type));
        ASSERT_TRUE(runArchiveRecipe(row.recipe, package)) << row.name;
        for (const bool asRoot : { true, false }) {
            if (asRoot && !root)
                continue;
            SCOPED_TRACE(std::string(row.name) + (asRoot ? " as root" : " as an ordinary user"));
            ASSERT_TRUE(QDir(target).removeRecursively() && QDir().mkpath(target));
            makeReachable(sandbox.path());
            Result<void> result;
            {
                std::unique_ptr<OrdinaryUser> user;
                // Switching is possible only from root; an ordinary run already has the identity
                // this pass wants.
                if (!asRoot && root) {
                    user = std::make_unique<OrdinaryUser>(QStringList { target });
                    ASSERT_TRUE(user->isActive());
                }
                result = extract(entry(QString::fromLatin1(row.type), 0), package);
            }
            EXPECT_FALSE(result.ok);
            EXPECT_TRUE(result.error.startsWith(refusalStart())) << result.error.toStdString();
            EXPECT_TRUE(result.error.contains(QString::fromLatin1(row.reason))) << result.error.toStdString();
            EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
            EXPECT_EQ(tree(outside), QStringList { "keep.txt" });
            EXPECT_EQ(QDir(sandbox.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                QStringList({ "build", "outside", QFileInfo(package).fileName(), "source" }));
        }
        // Removed after both passes, since they share the package. The types alternate between two
        // file names, and the listing above allows for just one of them.
        QFile::remove(package);
    }
}

// Packages that real tools make and that were refused for shapes the tools
// themselves take in their stride: each unpacks to the tree that unzip or
// tar makes of it.
TEST_F(ApplicationPackageExtractorTest, PackagesRealToolsMakeUnpackAsTheToolsUnpackThem)
{
    // No expected trees are written down here: the outcome is compared with what the standard tool
    // makes of the same package.
    struct Row {
        const char* name;
        const char* type;
        const char* recipe;
    };
    const Row rows[] = {
        { "zip written by zipfile.writestr", "zip",
            "z = zipfile.ZipFile(out, 'w')\nz.writestr('top/a.txt', 'hello')\nz.writestr('top/sub/b.txt', 'x' * 1000)\nz.close()" },
        { "zip64 from zipfile", "zip",
            "z = zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED)\n"
            "with z.open('top/big.txt', 'w', force_zip64=True) as f: f.write(b'y' * 5000)\nz.close()" },
        { "zip with data descriptors from zipfile", "zip",
            "class Stream(io.RawIOBase):\n"
            "    def __init__(self, f): self.f = f\n"
            "    def writable(self): return True\n"
            "    def write(self, b): return self.f.write(b)\n"
            "z = zipfile.ZipFile(Stream(open(out, 'wb')), 'w', zipfile.ZIP_DEFLATED)\n"
            "z.writestr('top/a.txt', 'hello')\n"
            "with z.open('top/dd.txt', 'w') as f: f.write(b'z' * 3000)\nz.close()" },
        { "zip whose local headers carry long extra fields", "zip",
            "z = zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED)\n"
            "for name, data in (('top/a.txt', b'hello'), ('top/sub/b.txt', b'x' * 70000)):\n"
            "    info = zipfile.ZipInfo(name); info.compress_type = zipfile.ZIP_DEFLATED\n"
            "    info.extra = b'\\xfe\\xca' + (300).to_bytes(2, 'little') + b'e' * 300\n"
            "    z.writestr(info, data)\n"
            "z.close()" },
        { "zip with links, modes and folders from zip", "zip",
            "import os, subprocess, tempfile\n"
            "with tempfile.TemporaryDirectory() as s:\n"
            "    os.makedirs(s + '/top/bin'); os.makedirs(s + '/top/private')\n"
            "    open(s + '/top/bin/run.sh', 'w').write('#!/bin/sh'); os.chmod(s + '/top/bin/run.sh', 0o755)\n"
            "    open(s + '/top/private/key.txt', 'w').write('k'); os.chmod(s + '/top/private/key.txt', 0o600)\n"
            "    os.chmod(s + '/top/private', 0o700); os.symlink('bin/run.sh', s + '/top/run'); os.symlink('bin', s + '/top/tools')\n"
            "    subprocess.check_call(['zip', '-qry', out, 'top'], cwd=s)" },
        { "tar with long names, names outside ASCII, links and a sparse file", "tar.gz",
            "import tarfile, os\n"
            "t = tarfile.open(out, 'w:gz', format=tarfile.GNU_FORMAT, encoding='utf-8')\n"
            "def add(name, data=None, **kw):\n"
            "    info = tarfile.TarInfo(name); [setattr(info, k, v) for k, v in kw.items()]\n"
            "    info.size = len(data) if data else 0; t.addfile(info, io.BytesIO(data) if data else None)\n"
            "add('top/' + 'n' * 150 + '/file.txt', b'long', mode=0o600)\n"
            "add('top/' + 'n' * 150, type=tarfile.DIRTYPE, mode=0o755)\n"
            "add('top/run.sh', b'#!/bin/sh', mode=0o755)\n"
            "add('top/to-run', type=tarfile.SYMTYPE, linkname='run.sh')\n"
            "add('top/same.sh', type=tarfile.LNKTYPE, linkname='top/run.sh')\n"
            "add('top/caf\\u00e9', type=tarfile.DIRTYPE, mode=0o755)\n"
            "add('top/caf\\u00e9/na\\u00efve \\u00fcber.txt', b'text', mode=0o644)\n"
            "add('top/\\u65e5\\u672c', type=tarfile.SYMTYPE, linkname='caf\\u00e9/na\\u00efve \\u00fcber.txt')\n"
            "add('top/same \\u00e9.txt', type=tarfile.LNKTYPE, linkname='top/caf\\u00e9/na\\u00efve \\u00fcber.txt')\n"
            "t.close()" },
    };
    const QString reference = sandbox.filePath(QStringLiteral("reference"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString type = QString::fromLatin1(row.type);
        const QString package = sandbox.filePath(QStringLiteral("package.") + type);
        ASSERT_TRUE(QDir(target).removeRecursively() && QDir().mkpath(target));
        ASSERT_TRUE(QDir(reference).removeRecursively() && QDir().mkpath(reference));
        ASSERT_TRUE(runArchiveRecipe(QString::fromLatin1(row.recipe), package));
        // Nothing is stripped, so the result can be compared directly with the tool's own output.
        const Result<void> result = extract(entry(type, 0), package);
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        QProcess tool;
        // Both tar options matter when the superuser runs the test: tar would otherwise restore
        // the recorded owners and ignore the umask, and the two trees would differ for reasons
        // unrelated to the package.
        if (type == QLatin1String("zip"))
            tool.start(QStringLiteral("unzip"), { QStringLiteral("-q"), package, QStringLiteral("-d"), reference });
        else
            tool.start(QStringLiteral("tar"),
                { QStringLiteral("--no-same-owner"), QStringLiteral("--no-same-permissions"), QStringLiteral("-xzf"), package,
                    QStringLiteral("-C"), reference });
        ASSERT_TRUE(tool.waitForFinished(60000) && tool.exitCode() == 0) << tool.readAllStandardError().toStdString();
        EXPECT_EQ(treeManifest(target), treeManifest(reference));
        // Two empty trees would also compare equal, so this rules out that neither side unpacked
        // anything.
        EXPECT_FALSE(treeManifest(target).isEmpty());
    }
}

// What a package may take of a volume is what it really writes: the data of
// a sparse file, not its length; and members that inflate past what they
// state are stopped at their stated sizes, so the volume never holds more
// than the stated total and one buffer.
TEST_F(ApplicationPackageExtractorTest, ASmallVolumeHoldsWhatThePackageReallyWrites)
{
    // 8 MiB, chosen against the rows below: one needs a few KiB of it, and two hold more data than
    // fits.
    constexpr qint64 VOLUME = 8 << 20;
    SmallVolume volume(sandbox.filePath(QStringLiteral("volume")), VOLUME);
    if (!volume.isMounted())
        GTEST_SKIP() << "mounting a tmpfs needs the superuser";
    const QString build = sandbox.filePath(QStringLiteral("volume/build"));
    const QString reference = sandbox.filePath(QStringLiteral("volume/reference"));
    constexpr qint64 HONEST = 1 << 20;
    constexpr qint64 ONE_BUFFER = 256 << 10;
    struct Row {
        const char* name;
        const char* type;
        const char* recipe;
        const char* reason; // empty: unpacks as tar does
        // The bytes the members really claim, from which the limit on the peak is worked out at
        // the end of the loop.
        qint64 statedTotal;
    };
    // The first file is 64 MiB long but holds four bytes of data, so it fits. The second holds 9
    // MiB of random data, more than the volume. In the third, three members of 4 MiB each are
    // rewritten to state one byte, in the local header and in the central directory, so the stated
    // total is 1048576 + 3 bytes while the data would take 13 MiB.
    const Row rows[] = {
        { "sparse file longer than the volume", "tar.gz",
            "import os, subprocess\n"
            "os.makedirs('s/top', exist_ok=True)\n"
            "f = open('s/top/disk.img', 'wb'); f.seek(5 << 20); f.write(b'data'); f.truncate(64 << 20); f.close()\n"
            "subprocess.check_call(['tar', '-czSf', out, '-C', 's', 'top'])",
            "", 8192 },
        { "sparse data beyond the free space", "tar.gz",
            "import os, subprocess\n"
            "os.makedirs('s/top', exist_ok=True)\n"
            "f = open('s/top/disk.img', 'wb'); f.seek(1 << 20); f.write(os.urandom(9 << 20)); f.truncate(64 << 20); f.close()\n"
            "subprocess.check_call(['tar', '-czSf', out, '-C', 's', 'top'])",
            "more than the ", 9 << 20 },
        { "zip members inflating past their stated sizes", "zip",
            "import struct\n"
            "z = zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED)\n"
            "z.writestr('top/honest.bin', b'h' * (1 << 20))\n"
            "for i in range(3): z.writestr('top/liar%d.bin' % i, b'l' * (4 << 20))\n"
            "z.close()\n"
            "data = bytearray(open(out, 'rb').read())\n"
            "for sig, size, length, name in ((b'PK\\x03\\x04', 22, 26, 30), (b'PK\\x01\\x02', 24, 28, 46)):\n"
            "    at = data.find(sig)\n"
            "    while at >= 0:\n"
            "        n = struct.unpack('<H', data[at + length:at + length + 2])[0]\n"
            "        if b'liar' in bytes(data[at + name:at + name + n]): data[at + size:at + size + 4] = struct.pack('<I', 1)\n"
            "        at = data.find(sig, at + 1)\n"
            "open(out, 'wb').write(data)",
            "unpacks to more than the 1 bytes it states", HONEST + 3 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString type = QString::fromLatin1(row.type);
        const QString package = sandbox.filePath(QStringLiteral("package.") + type);
        // The folder s is where two of the recipes build their tree. Emptying it keeps the files
        // of one recipe out of the next package.
        for (const QString& folder : { build, reference, sandbox.filePath(QStringLiteral("s")) })
            ASSERT_TRUE(QDir(folder).removeRecursively() && QDir().mkpath(folder));
        // Those recipes name s relative to the current directory, so it is switched for the call.
        // It is restored before the ASSERT, as a failure there would leave the rest of the process
        // in a folder about to be deleted.
        const QString here = QDir::currentPath();
        QDir::setCurrent(sandbox.path());
        const bool made = runArchiveRecipe(QString::fromLatin1(row.recipe), package);
        QDir::setCurrent(here);
        ASSERT_TRUE(made);

        volume.startWatching();
        const Result<void> result = extract(entry(type, 0), package, build);
        const qint64 peak = volume.stopWatching();
        // The reference tree is on the same volume, so tar runs only after the watch has stopped;
        // its writes would otherwise count towards the peak.
        if (*row.reason == '\0') {
            ASSERT_TRUE(result.ok) << result.error.toStdString();
            QProcess tar;
            tar.start(QStringLiteral("tar"),
                { QStringLiteral("--no-same-owner"), QStringLiteral("--no-same-permissions"), QStringLiteral("-xzf"), package,
                    QStringLiteral("-C"), reference });
            ASSERT_TRUE(tar.waitForFinished(60000) && tar.exitCode() == 0) << tar.readAllStandardError().toStdString();
            EXPECT_EQ(treeManifest(build), treeManifest(reference));
        } else {
            EXPECT_FALSE(result.ok);
            const bool tooBig = QString::fromLatin1(row.reason) == QLatin1String("more than the ");
            EXPECT_TRUE(result.error.startsWith(tooBig ? "Not enough free space to unpack the package: " : refusalStart()))
                << result.error.toStdString();
            EXPECT_TRUE(result.error.contains(QString::fromLatin1(row.reason))) << result.error.toStdString();
            EXPECT_EQ(QDir(build).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
        }
        // The stated total, one buffer of unpacked data, and a few pages of
        // folders.
        EXPECT_LE(peak, row.statedTotal + ONE_BUFFER + 16 * 4096) << peak;
        QFile::remove(package);
    }
}

// Packages real tools make of ordinary trees, unpacked by an ordinary user:
// read-only folders and files (as from a read-only store), a "./" member
// whose mode closes the folder, a zip that states its disk number in its
// 64-bit field, and pax times and a POSIX.1e ACL. Each makes the tree that
// tar or unzip makes for that user: path, type, mode, size, content, link
// target, and modification time to the nanosecond where the format holds it.
TEST_F(ApplicationPackageExtractorTest, OrdinaryPackagesUnpackForAnOrdinaryUserAsTheToolsUnpackThem)
{
    // Each row is unpacked twice under the same unprivileged user, once by the extractor and once
    // by the tool, and the two trees must agree.
    struct Row {
        const char* name;
        const char* type;
        int strip;
        QString recipe;
        const char* referenceFolder; // what in the tool's tree stands for the build directory
    };
    // A tree whose folders and files are read-only, with times to the
    // nanosecond, packed by `tool` from its folder `s`.
    const auto readOnlyTree = [](const QString& tool) {
        return "import os, subprocess, tempfile\n"
               "s = tempfile.mkdtemp()\n"
               "os.makedirs(s + '/top/bin'); os.makedirs(s + '/top/lib/empty')\n"
               "open(s + '/top/bin/run.sh', 'w').write('#!/bin/sh\\n'); os.chmod(s + '/top/bin/run.sh', 0o555)\n"
               "open(s + '/top/lib/data.txt', 'w').write('data'); os.chmod(s + '/top/lib/data.txt', 0o444)\n"
               "os.symlink('bin/run.sh', s + '/top/run')\n"
               "folders = ['/top/lib/empty', '/top/lib', '/top/bin', '/top']\n"
               "for i, path in enumerate(['/top/bin/run.sh', '/top/lib/data.txt'] + folders):\n"
               "    os.utime(s + path, ns=(1700000000123456789 + i, 1700000000123456789 + i))\n"
               "for f in folders: os.chmod(s + f, 0o555)\n"
            + tool + "\nfor f in folders: os.chmod(s + f, 0o755)\n";
    };
    // The posix format can record times with a fraction of a second in its extended headers, so
    // the nanoseconds set above survive into the package.
    const QString tarTree = readOnlyTree(QStringLiteral("subprocess.check_call(['tar', '--format=posix', '-czf', out, '-C', s, 'top'])"));
    const QString zipTree = readOnlyTree(QStringLiteral("subprocess.check_call(['zip', '-qry', out, 'top'], cwd=s)"));
    // A folder packed as "./" with the mode `mode`.
    const auto closedTop = [](const char* mode) {
        // Packing "." puts a ./ member carrying the folder's own mode ahead of its content. With
        // 0o000 an extractor that applied that mode at once could no longer create f and d. The
        // folder is closed only after both exist, and opened again once it is packed.
        return QStringLiteral("import os, subprocess, tempfile\n"
                              "s = tempfile.mkdtemp()\n"
                              "open(s + '/f', 'w').write('f'); os.mkdir(s + '/d'); os.chmod(s, %1)\n"
                              "subprocess.check_call(['tar', '-czf', out, '-C', s, '.'])\n"
                              "os.chmod(s, 0o755)\n")
            .arg(QString::fromLatin1(mode));
    };
    // unzip cannot strip folders, so the stripped zip is compared with the folder top of the
    // reference, while tar strips by itself. In the disk-number row the 16-bit field holds 0xffff
    // and the extra field just the 32-bit number 0. The time -86400.25 is a quarter second before
    // the last day of 1969 began, that is second -86401 plus 750000000 nanoseconds. In mode 0551
    // the middle digit is the ACL's mask r-x, not the group's own r--.
    const Row rows[] = {
        { "read-only tree by tar", "tar.gz", 0, tarTree, "" },
        { "read-only tree by tar, stripped", "tar.gz", 1, tarTree, "" },
        { "read-only tree by zip", "zip", 0, zipTree, "" },
        { "read-only tree by zip, stripped", "zip", 1, zipTree, "top" },
        { "./ of mode 0555", "tar.gz", 0, closedTop("0o555"), "" },
        { "./ of mode 0000", "tar.gz", 0, closedTop("0o000"), "" },
        { "zip with its disk number in the 64-bit field", "zip", 0,
            QStringLiteral("import struct, zlib\n"
                           "data = b'disk number\\n'; name = b'disk.txt'; crc = zlib.crc32(data)\n"
                           "local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 45, 0, 0, 0, 0x5a21, crc, len(data), len(data), len(name), 0)\n"
                           "extra = struct.pack('<HHI', 1, 4, 0)\n"
                           "central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, (3 << 8) | 45, 45, 0, 0, 0, 0x5a21, crc, len(data),\n"
                           "    len(data), len(name), len(extra), 0, 0xffff, 0, 0o100644 << 16, 0) + name + extra\n"
                           "body = local + name + data\n"
                           "end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(central), len(body), 0)\n"
                           "open(out, 'wb').write(body + central + end)"),
            "" },
        { "pax times and an ACL", "tar.gz", 0,
            QStringLiteral("write(hdr(b'top/', b'5', mode=0o755)"
                           " + pax((b'mtime', b'1234567890.123456789')) + file(b'top/sub-second.txt', b'ns\\n')"
                           " + pax((b'mtime', b'-86400.25')) + file(b'top/before-1970.txt', b'old\\n')"
                           " + pax((b'mtime', b'-3600')) + file(b'top/an-hour-before-1970.txt', b'older\\n')"
                           " + pax((b'SCHILY.acl.access', b'user::r-x,group::r--,mask::r-x,other::--x'))"
                           " + hdr(b'top/acl.sh', size=3, mode=0o551) + pad(b'ac\\n') + end)"),
            "" },
    };
    const QString reference = sandbox.filePath(QStringLiteral("reference"));
    const bool root = ::geteuid() == 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " strip " + std::to_string(row.strip));
        const QString type = QString::fromLatin1(row.type);
        const QString package = sandbox.filePath(QStringLiteral("package.") + type);
        for (const QString& folder : { target, reference })
            ASSERT_TRUE(QDir(folder).removeRecursively() && QDir().mkpath(folder));
        ASSERT_TRUE(runArchiveRecipe(row.recipe, package));
        makeReachable(sandbox.path());
        // Both outlive the block below, so the results can be examined after the superuser's
        // identity is back.
        Result<void> result;
        QProcess tool;
        {
            std::unique_ptr<OrdinaryUser> user;
            if (root) {
                // The tool is started inside the same block and inherits the user, so it needs a
                // folder it may write to just as the extractor does.
                user = std::make_unique<OrdinaryUser>(QStringList { target, reference });
                ASSERT_TRUE(user->isActive());
            }
            result = extract(entry(type, row.strip), package);
            QStringList arguments { QStringLiteral("-q"), package, QStringLiteral("-d"), reference };
            if (type != QLatin1String("zip")) {
                // Tar gets the same strip count as the extractor; a count of 0 leaves the names as
                // they are.
                arguments
                    = QStringList { QStringLiteral("--no-same-owner"), QStringLiteral("--no-same-permissions"), QStringLiteral("-xzf"),
                          package, QStringLiteral("-C"), reference, QStringLiteral("--strip-components=%1").arg(row.strip) };
            }
            tool.start(type == QLatin1String("zip") ? QStringLiteral("unzip") : QStringLiteral("tar"), arguments);
            // Waiting has to happen before the block ends. Should the ASSERT return from the test
            // here, the destructor of `user` still restores the identity.
            ASSERT_TRUE(tool.waitForFinished(60000));
        }
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
        // Modification times are part of this comparison, which also covers folders: their times
        // have to be set after their content is in place, or unpacking would overwrite them.
        const QStringList ours = treeManifest(target, bench::WITH_MODIFICATION_TIMES);
        EXPECT_EQ(
            ours, treeManifest(reference + QLatin1Char('/') + QString::fromLatin1(row.referenceFolder), bench::WITH_MODIFICATION_TIMES));
        EXPECT_FALSE(ours.isEmpty());
        // No working folder may stay behind in the build directory, even when the package closed
        // its own top folder or made its folders read-only.
        EXPECT_EQ(QDir(target).entryList(QDir::Hidden | QDir::NoDotAndDotDot | QDir::AllEntries).filter(QStringLiteral(".unpacking")),
            QStringList());
        QFile::remove(package);
    }
}
