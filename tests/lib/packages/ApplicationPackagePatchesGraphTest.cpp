/*
 * Checks which installed build and which chain of patches ApplicationPackagePatchesGraph selects
 * for a wanted build, or that it selects none. Cases are written as short texts: parsePatch()
 * turns them into patch entries, and describe() turns the selected sequence back into text for
 * comparison. A chain has to start at an installed build with a launcher and cost less in total
 * than the full package. The second test uses real install directories to tell apart two bases
 * with the same build number.
 */
#include "packages/ApplicationPackagePatchesGraph.h"

#include "PatchFixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// "A>B 5" is a patch of the tool "demo" from A to B of 5 bytes; "kind=..."
// and "app=..." change its type and application.
RemotePatchItem parsePatch(const QString& description)
{
    // The words are the build pair, the size and then the options, so the first two must be
    // present. "1>2 10 app=other" gives a patch of "other" from 1 to 2 with 10 bytes.
    const QStringList words = description.split(' ');
    const QStringList builds = words[0].split('>');
    QString kind = QStringLiteral("ostrand_patch");
    QString app = QStringLiteral("demo");
    for (const QString& word : words.mid(2)) {
        if (word.startsWith("kind="))
            kind = word.mid(5);
        if (word.startsWith("app="))
            app = word.mid(4);
    }
    return RemotePatchItem(patchEntry(app, builds[0], builds[1], words[1].toLongLong(), kind));
}

// "none", or the base build, "|" and the chain as "A>B,B>C".
QString describe(const std::optional<InstallPatchSequence>& sequence)
{
    // Kept apart from an empty chain, which prints as "A|" and means that the base already is the
    // wanted build.
    if (!sequence.has_value())
        return QStringLiteral("none");
    QStringList steps;
    for (const RemotePatchItem& patch : sequence->getPatches())
        steps.append(patch.getBuildFrom() + ">" + patch.getBuildTo());
    return sequence->getBaseItem().getBuild() + "|" + steps.join(',');
}

struct GraphCase {
    const char* name;
    QStringList installed; // builds of "demo"; a leading "!" installs one without a launcher
    QStringList patches;
    QString target;
    // The limit a chain's total has to stay below. With 0 even a free chain is refused, as 0 is
    // not less than 0.
    qint64 packageSize;
    QString expected;
};

} // namespace

TEST(ApplicationPackagePatchesGraphTest, ChoosesTheCheapestChainSmallerThanThePackage)
{
    // Totals decide: 600 + 400 equals the package of 1000 and is refused, 600 + 399 = 999 is
    // taken. In the tie, A>B>C and A>C both cost 10, and B>C is listed before A>C, so the longer
    // chain wins; with A>C listed first the direct patch does. The two huge sizes would wrap to
    // -1616 in 64 bits and look cheaper than any package. The negative sizes form a loop that
    // would get cheaper with each round if they counted.
    const QList<GraphCase> cases {
        { "cheaper later base wins", { "1", "2" }, { "1>3 100", "2>3 40" }, "3", 1000, "2|2>3" },
        { "tie goes to the patch into the target that comes first", { "A" }, { "A>B 5", "B>C 5", "A>C 10" }, "C", 1000, "A|A>B,B>C" },
        { "tie, direct patch listed first", { "A" }, { "A>C 10", "A>B 5", "B>C 5" }, "C", 1000, "A|A>C" },
        { "three-step chain", { "A" }, { "C>D 1", "B>C 1", "A>B 1", "A>D 5" }, "D", 1000, "A|A>B,B>C,C>D" },
        { "cycle terminates", { "A" }, { "A>B 5", "B>C 1", "C>B 1" }, "C", 1000, "A|A>B,B>C" },
        { "negative sizes take no part", { "A" }, { "A>B -50", "A>B 10", "B>A -100" }, "B", 1000, "A|A>B" },
        { "negative size alone gives nothing", { "A" }, { "A>B -5" }, "B", 1000, "none" },
        { "chain equal to the package is not used", { "A" }, { "A>B 600", "B>C 400" }, "C", 1000, "none" },
        { "chain one byte smaller is used", { "A" }, { "A>B 600", "B>C 399" }, "C", 1000, "A|A>B,B>C" },
        { "only the cheapest chain is compared", { "A" }, { "A>C 1000", "A>B 1", "B>C 999" }, "C", 1000, "none" },
        { "target equals a base", { "A" }, { "A>B 1" }, "A", 1000, "A|" },
        { "package without size never gets a chain", { "A" }, { "A>B 0" }, "B", 0, "none" },
        { "patch back to a base never replaces it", { "A", "B" }, { "A>B 1" }, "B", 1000, "B|" },
        { "downgrade", { "3" }, { "3>2 10" }, "2", 1000, "3|3>2" },
        { "no launcher, no base", { "!A" }, { "A>B 1" }, "B", 1000, "none" },
        { "type differs in letter case", { "A" }, { "A>B 1 kind=Ostrand_patch" }, "B", 1000, "none" },
        { "patch of another tool", { "A" }, { "A>B 1 app=other" }, "B", 1000, "none" },
        { "unreachable start", { "A" }, { "X>B 1" }, "B", 1000, "none" },
        { "huge sizes do not wrap", { "A" }, { "A>B 9223372036854775000", "B>C 9223372036854775000" }, "C", 1000, "none" },
    };
    for (const GraphCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case keeps builds of one case from being found in the next. It
        // has to outlive the call to select() below.
        QTemporaryDir root;
        QList<LocalFeedItem> installed;
        // Taken by value because the "!" is stripped from it. The flag has to be read before that.
        for (QString build : c.installed) {
            const bool launcher = !build.startsWith('!');
            build.remove('!');
            // Empty launcher content installs the build without one, which must rule it out as a
            // base.
            installed.append(installBuild(root.path(), buildEntry("demo", build), launcher ? QByteArray("#!/bin/sh\n") : QByteArray()));
        }
        QList<RemotePatchItem> patches;
        for (const QString& description : c.patches)
            patches.append(parsePatch(description));
        const ApplicationPackagePatchesGraph graph(installed, patches);
        EXPECT_EQ(describe(graph.select(RemoteFeedItem(buildEntry("demo", c.target, "runtime/bin/java", c.packageSize)))), c.expected);
    }
}

TEST(ApplicationPackagePatchesGraphTest, BasesAreChosenPerTypeAndTheLaterOfTwoEqualBuildsWins)
{
    QTemporaryDir root;
    // Both tools have a build "1" and a patch from 1 to 2, so a graph that mixed the types up
    // would return a base of the wrong tool.
    const LocalFeedItem first = installBuild(root.path(), buildEntry("demo", "1"));
    const LocalFeedItem other = installBuild(root.path(), buildEntry("other", "1"));
    // The same build once more in another channel.
    const QString secondDirectory = root.filePath("apps/demo/ch-1/1");
    QDir().mkpath(secondDirectory);
    writeFile(secondDirectory + "/runtime/bin/java", "#!/bin/sh\n", true);
    // Equal to the first in type and build and different only in directory and channel, so the
    // install directory is what shows which one was chosen.
    const LocalFeedItem second = LocalFeedItem::localApplication(buildEntry("demo", "1"), secondDirectory, secondDirectory, "ch-1");

    // The other tool stands between the two equal builds, so the later one has to win without
    // being next to the first.
    const ApplicationPackagePatchesGraph graph({ first, other, second }, { parsePatch("1>2 10"), parsePatch("1>2 10 app=other") });
    const std::optional<InstallPatchSequence> demo = graph.select(RemoteFeedItem(buildEntry("demo", "2")));
    ASSERT_TRUE(demo.has_value());
    EXPECT_EQ(demo->getBaseItem().getInstallDir(), second.getInstallDir());
    const std::optional<InstallPatchSequence> otherChain = graph.select(RemoteFeedItem(buildEntry("other", "2")));
    ASSERT_TRUE(otherChain.has_value());
    EXPECT_EQ(otherChain->getBaseItem().getInstallDir(), other.getInstallDir());
    // A type with neither a base nor a patch gives no sequence.
    EXPECT_FALSE(graph.select(RemoteFeedItem(buildEntry("unknown", "2"))).has_value());
}
