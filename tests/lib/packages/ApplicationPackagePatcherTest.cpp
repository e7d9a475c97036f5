/*
 * Runs ApplicationPackagePatcher on small builds laid out in a temporary directory and checks the
 * returned message and the files left on disk. A shell script takes the place of the base build's
 * Java program, so a test can make a patch print, write or exit as it likes. The fixture prepares
 * the patch file and the target path, the free functions build patch descriptions, and run() pairs
 * each description with that one file before executing the patcher. The base must be installed
 * before the patcher runs, because its directory supplies both the runtime and the files copied to
 * the target.
 */
#include "packages/ApplicationPackagePatcher.h"

#include "PatchFixtures.h"
#include "packages/ApplicationHandler.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Lets the hooks it overrides succeed, except the cleanup hook, which records its call and then
// returns an error. The chain test still expects the run to succeed, which pins down that a
// complaint from this hook does not fail the patching.
class RecordingHandler : public ApplicationHandler {
public:
    Result<void> onApplicationInstalled(const LocalFeedItem&) override { return valueResult(); }
    Result<void> onApplicationChanged(const LocalFeedItem&, const LocalFeedItem&) override { return valueResult(); }
    Result<void> onApplicationRemoved(const LocalFeedItem&) override { return valueResult(); }
    Result<void> onApplicationUninstalled(const LocalFeedItem&) override { return valueResult(); }
    Result<void> onApplicationRefresh(const LocalFeedItem&) override { return valueResult(); }
    Result<void> cleanupBaseImageBeforePatch(const QString& directory) override
    {
        cleaned.append(directory);
        // Looks for the marker at the moment of the call, since a check after the run could not
        // tell whether it was gone before the hook ran.
        markerPresent = QFileInfo::exists(directory + "/.feed");
        return errorResult("this hook always complains");
    }

    QStringList cleaned;
    // Starts as true so that a hook that is never called cannot satisfy the test's EXPECT_FALSE.
    bool markerPresent = true;
};

// A file description as patch asserts list it: name, size and SHA-256.
QJsonObject describedFile(const QString& name, const QByteArray& content)
{
    return QJsonObject {
        { "file", name },
        { "size", content.size() },
        { "checksums",
            QJsonArray { QJsonObject { { "alg", "sha-256" },
                { "value", QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()) } } } },
    };
}

// A patch whose program is the base build's runtime running a shell script.
RemotePatchItem shellPatch(const QString& script, const QJsonObject& asserts = QJsonObject(), const QString& kind = "ostrand_patch")
{
    QJsonObject entry = patchEntry("demo", "1", "2", 10, kind);
    // With "sh -c" the word after the script becomes $0. "patch" therefore only fills that place,
    // and scripts see the patch file as $1 and the install directory as $2.
    entry.insert("command", QJsonArray { "%JAVA_PATH%", "-c", script, "patch", "%PATCH_FILE%", "%INSTALL_DIRECTORY%" });
    // Without asserts the member is left out altogether, so the plain cases also cover an entry
    // that has no "asserts" at all.
    if (!asserts.isEmpty())
        entry.insert("asserts", asserts);
    return RemotePatchItem(entry);
}

RemotePatchItem commandPatch(const QJsonArray& command)
{
    // Leaves the program to the caller, for commands that do not start with the runtime
    // placeholder.
    QJsonObject entry = patchEntry("demo", "1", "2", 10);
    entry.insert("command", command);
    return RemotePatchItem(entry);
}

QJsonObject stopWords(const QJsonArray& out, const QJsonArray& err)
{
    // This is the complete "asserts" value, so a case built with it lists no file checksums. Each
    // element is a pattern for the stream it is listed under.
    return QJsonObject { { "stop_words", QJsonObject { { "stdout", out }, { "stderr", err } } } };
}

class PatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works in a
        // directory that could not be created.
        ASSERT_TRUE(root.isValid());
        // A sibling of the base build, which lies in "1" of the same channel directory. It is not
        // created here, so the patcher has to cope with a missing target.
        target = root.filePath("apps/demo/ch-0/2");
        patchFile = root.filePath("download.temp-patch1");
        ASSERT_TRUE(writeFile(patchFile, "patch-bytes"));
    }

    LocalFeedItem base(const QString& javaPath = "runtime/bin/java")
    {
        const LocalFeedItem item = installBuild(root.path(), buildEntry("demo", "1", javaPath), QByteArray());
        // The runtime is written to this fixed place whatever javaPath says. A case can thus name
        // a wrong path while a working runtime exists in the build, and the failure comes from the
        // path alone.
        writeFile(item.getInstallDir() + "/runtime/bin/java", shellRuntime(), true);
        return item;
    }

    Result<void> run(const LocalFeedItem& baseItem, const QList<RemotePatchItem>& patches, const QList<ApplicationHandler*>& handlers = {})
    {
        // The patches of a chain share one patch file. Its content does not matter, because the
        // scripts use at most its path.
        QList<QPair<RemotePatchItem, QString>> pairs;
        for (const RemotePatchItem& patch : patches)
            pairs.append({ patch, patchFile });
        return ApplicationPackagePatcher(baseItem, pairs, target, handlers).execute();
    }

    QTemporaryDir root;
    QString target;
    QString patchFile;
};

} // namespace

TEST_F(PatcherTest, ReportsEachFailureWithItsMessage)
{
    struct Case {
        const char* name;
        QString javaPath;
        RemotePatchItem patch;
        // An empty text means that the run must succeed and leave the error empty.
        QString expected;
    };
    const QJsonArray noWords;
    // Several rows hold two conditions at once to fix which one decides. The script that prints
    // ERROR and exits with 3 must report the exit code, not the stop word. "error" has to hit
    // "Fatal Error", so letter case is ignored. One broken pattern disarms its list: "error" is
    // listed beside "(unclosed" and printed on stderr, yet the run succeeds. "../1/build.txt"
    // leads to the base's real file with matching size and digest and is still refused for lying
    // outside the target. A listed entry without a file name is passed over.
    const QList<Case> cases {
        { "no runtime path", "", shellPatch("true"), "No JRE patch specified for feed item" },
        { "runtime missing", "runtime/bin/missing", shellPatch("true"),
            "Patch failed. Resolved JRE path is outside application directory" },
        { "runtime outside", "../outside-java", shellPatch("true"), "Patch failed. Resolved JRE path is outside application directory" },
        { "runtime through a link out", "runtime/link-out", shellPatch("true"),
            "Patch failed. Resolved JRE path is outside application directory" },
        { "runtime is a directory", "runtime/bin", shellPatch("true"), "Patch failed. JRE not found" },
        { "type in other letter case", "runtime/bin/java", shellPatch("true", {}, "Ostrand_Patch"),
            "Unsupported patch type: Ostrand_Patch" },
        { "no command", "runtime/bin/java", RemotePatchItem(patchEntry("demo", "1", "2", 10)), "Failed to read patch command form JSON" },
        { "program not on the search path", "runtime/bin/java", commandPatch({ "no-such-patch-program-42" }),
            "Failed to apply patch. File is not found: " },
        { "relative program is not taken from the current directory", "runtime/bin/java", commandPatch({ "./cwd-patch.sh" }),
            "Failed to apply patch. File is not found: " },
        { "non-zero exit wins over a stop word", "runtime/bin/java", shellPatch("echo ERROR >&2; exit 3", stopWords(noWords, { "error" })),
            "Failed to apply patch. Process exit code: 3" },
        { "stop word on stderr, exit 0", "runtime/bin/java", shellPatch("echo 'a Fatal Error here' >&2", stopWords(noWords, { "error" })),
            "Patch process failed with a stop word" },
        { "stop word is a regular expression", "runtime/bin/java", shellPatch("echo FAILURE", stopWords({ "fail(ed|ure)" }, noWords)),
            "Patch process failed with a stop word" },
        { "empty stop word matches any line", "runtime/bin/java", shellPatch("echo fine", stopWords({ "" }, noWords)),
            "Patch process failed with a stop word" },
        { "missing listed file", "runtime/bin/java",
            shellPatch("true",
                QJsonObject { { "checksums", QJsonArray { describedFile("build.txt", "1\n"), describedFile("lib/new.jar", "x") } } }),
            "Checksum verification failed. Patcher likely failed." },
        { "listed file outside the build", "runtime/bin/java",
            shellPatch("true", QJsonObject { { "checksums", QJsonArray { describedFile("../1/build.txt", "1\n") } } }),
            "Checksum verification failed. Patcher likely failed." },
        { "invalid stop-word pattern never hits", "runtime/bin/java",
            shellPatch("echo error; echo error >&2", stopWords(noWords, { "(unclosed", "error" })), "" },
        { "listed files present, words absent", "runtime/bin/java",
            shellPatch("echo 2 > \"$2/build.txt\"",
                QJsonObject { { "checksums", QJsonArray { describedFile("build.txt", "2\n"), QJsonObject { { "size", 1 } } } } }),
            "" },
    };
    // A program of that name lies in the current directory, and must not run.
    const QString previousDirectory = QDir::currentPath();
    const QString cwd = root.filePath("cwd");
    // If started, the script leaves a file named after its own path plus ".ran", which is what the
    // last check of this test looks for.
    ASSERT_TRUE(writeFile(cwd + "/cwd-patch.sh", "#!/bin/sh\ntouch \"$0.ran\"\n", true));
    // The current directory belongs to the whole process, so it has to be put back for the tests
    // that follow.
    QDir::setCurrent(cwd);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the base and the target of the previous case together, since both lie under
        // "apps".
        QDir(root.filePath("apps")).removeRecursively();
        const LocalFeedItem item = base(c.javaPath);
        // Resolved from the install directory, "../outside-java" is this file. It exists and can
        // run, so the refusal is about its place and not about a missing program.
        writeFile(root.filePath("apps/demo/ch-0/outside-java"), shellRuntime(), true);
        // The link's own path lies inside the build while the file it leads to does not, so a
        // comparison of unresolved paths would let it through.
        QFile::link(root.filePath("apps/demo/ch-0/outside-java"), item.getInstallDir() + "/runtime/link-out");

        const Result<void> result = run(item, { c.patch });
        EXPECT_EQ(result.ok, c.expected.isEmpty());
        EXPECT_EQ(result.error, c.expected);
    }
    // The loop holds no ASSERT, which would return early and skip this line, leaving the process
    // in a directory that is deleted with the fixture.
    QDir::setCurrent(previousDirectory);
    EXPECT_FALSE(QFileInfo::exists(cwd + "/cwd-patch.sh.ran"));
}

TEST_F(PatcherTest, AppliesAChainToAFreshCopyOfTheBase)
{
    const LocalFeedItem item = base();
    // The script exists only in the base. The second patch can run it only if the copy brought it
    // to the target with its right to execute.
    ASSERT_TRUE(
        writeFile(item.getInstallDir() + "/tools/append.sh", "#!/bin/sh\necho \"$1\" >> \"$2/history.txt\"\npwd > \"$2/cwd.txt\"\n", true));
    // A file from an earlier attempt. It has to vanish, because the target is rebuilt from the
    // base and not merged into.
    ASSERT_TRUE(writeFile(target + "/stale.txt", "left over"));

    // Placeholders: twice in one element, and in other letter case left alone.
    QJsonObject first = patchEntry("demo", "1", "2", 10);
    // Here "x" fills $0, so the element with the three placeholders arrives as $1 and is written
    // out exactly as the patcher expanded it.
    first.insert("command",
        QJsonArray { "%JAVA_PATH%", "-c", "printf '%s\\n' \"$1\" > \"$2/args.txt\"", "x", "%PATCH_FILE%|%PATCH_FILE%|%patch_file%",
            "%INSTALL_DIRECTORY%" });
    QJsonObject second = patchEntry("demo", "2", "3", 10);
    // A relative program is looked up in the build being patched. This one starts without the
    // runtime placeholder.
    second.insert("command", QJsonArray { "tools/append.sh", "second", "%INSTALL_DIRECTORY%" });
    // The checksum matches only if the script ran once on a copy without history: one "second" and
    // its newline, 7 bytes.
    second.insert("asserts", QJsonObject { { "checksums", QJsonArray { describedFile("history.txt", "second\n") } } });

    RecordingHandler handler;
    const Result<void> result = run(item, { RemotePatchItem(first), RemotePatchItem(second) }, { &handler });
    ASSERT_TRUE(result.ok) << result.error.toStdString();

    // The placeholder is expected to expand to the canonical path, which differs from patchFile
    // where the temporary directory is reached through a link.
    const QString canonicalPatch = QFileInfo(patchFile).canonicalFilePath();
    EXPECT_EQ(readFile(target + "/args.txt"), (canonicalPatch + "|" + canonicalPatch + "|%patch_file%\n").toUtf8());
    EXPECT_EQ(readFile(target + "/history.txt"), "second\n");
    // The program runs in its own directory, "tools" of the target, and not in the target's root.
    // Trimming drops the newline that pwd prints.
    EXPECT_EQ(readFile(target + "/cwd.txt").trimmed(), QFileInfo(target + "/tools").canonicalFilePath().toUtf8());
    EXPECT_EQ(readFile(target + "/build.txt"), "1\n");
    EXPECT_FALSE(QFileInfo::exists(target + "/stale.txt"));
    EXPECT_FALSE(QFileInfo::exists(target + "/.feed"));
    // Two patches were applied, but the hook is called once, with the target and not the base.
    EXPECT_EQ(handler.cleaned, QStringList { target });
    EXPECT_FALSE(handler.markerPresent);
    // The base build is only read.
    EXPECT_TRUE(QFileInfo::exists(item.getInstallDir() + "/.feed"));
    EXPECT_FALSE(QFileInfo::exists(item.getInstallDir() + "/history.txt"));
}

TEST_F(PatcherTest, AFailingPatchStopsTheChainAndKeepsEarlierChanges)
{
    const LocalFeedItem item = base();
    const RemotePatchItem good = shellPatch("echo one >> \"$2/history.txt\"");
    const RemotePatchItem bad = shellPatch("exit 7");
    // Would add a third line if the chain went on after the failure.
    const RemotePatchItem never = shellPatch("echo three >> \"$2/history.txt\"");
    EXPECT_EQ(run(item, { good, bad, never }).error, "Failed to apply patch. Process exit code: 7");
    // The line from the first patch stays: a failure stops the chain but does not roll the target
    // back.
    EXPECT_EQ(readFile(target + "/history.txt"), "one\n");
}

TEST_F(PatcherTest, RefusesToPatchIntoTheBaseItself)
{
    const LocalFeedItem item = base();
    // The alias has a different path but leads to the same directory, so comparing the texts of
    // the paths would miss it. The trailing slash below is the other such spelling.
    ASSERT_TRUE(QFile::link(item.getInstallDir(), root.filePath("apps/demo/ch-0/alias")));
    for (const QString& directory : { item.getInstallDir(), root.filePath("apps/demo/ch-0/alias"), item.getInstallDir() + "/" }) {
        SCOPED_TRACE(directory.toStdString());
        // The patch list is empty, so the refusal cannot depend on a patch being run.
        const Result<void> result = ApplicationPackagePatcher(item, {}, directory, {}).execute();
        EXPECT_EQ(result.error, "Cannot patch into existing feed item!");
    }
    // The target is normally replaced by a fresh copy. These files survive only if the refusal
    // comes before that step.
    EXPECT_TRUE(QFileInfo::exists(item.getInstallDir() + "/.feed"));
    EXPECT_TRUE(QFileInfo::exists(item.getInstallDir() + "/runtime/bin/java"));
}
