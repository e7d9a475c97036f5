/*
 * Checks how the folder for shell launchers is chosen below the home folder: bin is tried before
 * .local/bin, the first one that accepts a probe file wins, and it is reported only if PATH lists
 * it. The choice is made in the constructor and resolveShellLinksTargetFolder merely returns it.
 * The tests therefore set HOME and PATH before they create a resolver, and afterwards check that
 * probing left no files behind and changed none.
 */
#include "desktop/OSShellLaunchersPathResolver.h"

#include "support/MessageRecorder.h"
#include "support/ReadOnlyFolder.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <memory>

// For each row, builds the folders, sets the environment, constructs a resolver and compares its
// choice and the number of refused candidates.
TEST(OSShellLaunchersPathResolver, ChoosesTheFirstWritableFolderOnlyWhenItIsOnPath)
{
    struct Row {
        const char* name;
        QStringList folders; // made below the home folder
        QStringList readOnly;
        const char* path; // "~" stands for the home folder; nullptr: PATH unset
        const char* expected; // relative to the home folder; nullptr: none
        int refused; // candidates logged as not usable
    };
    // In "first writable not on PATH", bin accepts the probe and ends the search with 0 refusals,
    // so the result is none although .local/bin is on PATH. PATH entries must match exactly:
    // "~/bin/" does not count as "~/bin". A missing folder is refused just like a read-only one,
    // hence 1 for "only .local/bin" and 2 for "neither exists".
    const Row rows[] = {
        { "bin on PATH", { "bin", ".local/bin" }, {}, "/usr/bin:~/bin", "bin", 0 },
        { "only .local/bin", { ".local/bin" }, {}, "~/.local/bin:/usr/bin", ".local/bin", 1 },
        { "first writable not on PATH", { "bin", ".local/bin" }, {}, "~/.local/bin", nullptr, 0 },
        { "both read-only", { "bin", ".local/bin" }, { "bin", ".local/bin" }, "~/bin:~/.local/bin", nullptr, 2 },
        { "read-only bin is skipped", { "bin", ".local/bin" }, { "bin" }, "~/.local/bin", ".local/bin", 1 },
        { "trailing slash", { "bin" }, {}, "~/bin/", nullptr, 0 },
        { "PATH unset", { "bin" }, {}, nullptr, nullptr, 0 },
        { "neither exists", {}, {}, "~/bin:~/.local/bin", nullptr, 2 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir home(QDir::tempPath() + "/ambrel-resolver-XXXXXX");
        makeReachable(home.path());
        // Writable by everyone, so that the read-only rows can run unprivileged.
        for (const QString& folder : row.folders) {
            ASSERT_TRUE(QDir(home.path()).mkpath(folder));
            // Works on the parent, which for .local/bin is .local, because a nested folder can be
            // used only if the folders above it can be entered.
            makeReachable(QFileInfo(home.filePath(folder)).absolutePath());
            QFile::setPermissions(home.filePath(folder), QFile::permissions(home.filePath(folder)) | QFileDevice::WriteOther);
        }
        ScopedEnvironment environment;
        environment.set("HOME", home.path().toUtf8());
        if (row.path)
            environment.set("PATH", QString(row.path).replace("~", home.path()).toUtf8());
        else
            environment.unset("PATH");

        // Declared outside the block so that the resolver outlives the read-only guard. The
        // question below is asked after the guard has gone, and the answer must still be the one
        // found under it.
        std::unique_ptr<OSShellLaunchersPathResolver> resolver;
        {
            QStringList readOnly;
            for (const QString& folder : row.readOnly)
                readOnly << home.filePath(folder);
            std::unique_ptr<ReadOnlyFolder> guard;
            if (!readOnly.isEmpty()) {
                guard = std::make_unique<ReadOnlyFolder>(readOnly);
                // If the folders can be written all the same, the row would prove nothing, so it
                // is skipped.
                if (!guard->isEffective())
                    continue;
            }
            MessageRecorder log;
            resolver = std::make_unique<OSShellLaunchersPathResolver>();
            EXPECT_EQ(log.messages(QtInfoMsg).filter("[OSShellLinksPaths] Cannot access ").size(), row.refused);
        }
        const std::optional<QString> folder = resolver->resolveShellLinksTargetFolder();
        EXPECT_EQ(folder.has_value(), row.expected != nullptr);
        // A null and an empty QString compare equal, so value_or("") matches the QString() of rows
        // that expect no folder.
        EXPECT_EQ(folder.value_or(""), row.expected ? home.filePath(row.expected) : QString());
        for (const QString& folder : row.folders)
            EXPECT_TRUE(QDir(home.filePath(folder)).isEmpty()) << folder.toStdString();
    }
}

// Shows that the choice is fixed at construction and that a file already in the folder survives
// the probing.
TEST(OSShellLaunchersPathResolver, KeepsItsChoiceAndLeavesForeignFilesAlone)
{
    QTemporaryDir home;
    ScopedEnvironment environment;
    environment.set("HOME", home.path().toUtf8());
    environment.set("PATH", (home.path() + "/bin").toUtf8());
    const OSShellLaunchersPathResolver before;
    // Made only after the resolver, so "before" keeps answering with no folder, while "after"
    // finds bin.
    ASSERT_TRUE(QDir(home.path()).mkpath("bin"));
    EXPECT_FALSE(before.resolveShellLinksTargetFolder().has_value());

    const QString probeName = home.filePath("bin/halvorn-ambrel-{00000000-0000-0000-0000-000000000000}");
    QFile existing(probeName);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("someone's data");
    existing.close();
    const OSShellLaunchersPathResolver after;
    EXPECT_EQ(after.resolveShellLinksTargetFolder().value_or(""), home.filePath("bin"));
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), QByteArray("someone's data"));
}

// Replaces the step that creates the probe file, to show that an existing folder on PATH is not
// enough when that step fails.
TEST(OSShellLaunchersPathResolver, ChoosesAFolderOnlyWhenAFreshProbeFileCanBeCreated)
{
    QTemporaryDir home;
    ScopedEnvironment environment;
    environment.set("HOME", home.path().toUtf8());
    environment.set("PATH", (home.path() + "/bin").toUtf8());
    ASSERT_TRUE(QDir(home.path()).mkpath("bin"));
    const QString usualProbe = home.filePath("bin/halvorn-ambrel-{00000000-0000-0000-0000-000000000000}");
    QFile existing(usualProbe);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("someone's data");
    existing.close();

    QStringList probed;
    // The callback stands in for creating the file and returns false for failure. It notes the
    // name it was given, so the test can see which file would have been made.
    const OSShellLaunchersPathResolver failing([&](QFile& probe) {
        probed << probe.fileName();
        return false;
    });
    EXPECT_FALSE(failing.resolveShellLinksTargetFolder().has_value());
    // Only bin exists, so exactly one probe is expected: .local/bin must not reach the callback,
    // and bin is not tried twice.
    ASSERT_EQ(probed.size(), 1);
    EXPECT_NE(probed.first(), usualProbe);

    const OSShellLaunchersPathResolver working;
    EXPECT_EQ(working.resolveShellLinksTargetFolder().value_or(""), home.filePath("bin"));
    // The earlier file is the sole entry, so the working resolver has removed its own probe.
    EXPECT_EQ(QDir(home.filePath("bin")).entryList(QDir::Files), QStringList { QFileInfo(usualProbe).fileName() });
    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    EXPECT_EQ(existing.readAll(), QByteArray("someone's data"));
}
