/*
 * Finds the cheapest chain of patches from any installed build to a wanted one, measured in bytes
 * to download. The constructor builds one search result for each installed application type, and
 * select looks up the target's type and asks that result for a chain. The search spreads forward
 * from the installed builds and records for each build reached the patch that arrives there, while
 * findPatches walks those records backwards from the target. After construction the tables are
 * only read.
 */
#include "packages/ApplicationPackagePatchesGraph.h"

#include "packages/ApplicationPackagePatcher.h"

#include <QDebug>
#include <QSet>

#include <limits>
#include <list>

namespace {

// Feed sizes are trusted only so far: a sum never wraps.
qint64 addSizes(qint64 a, qint64 b)
{
    // Comparing with the maximum less b avoids the overflow itself, provided b is not negative,
    // which the candidate filter ensures. With a five below the maximum and b at 10, the result is
    // the maximum.
    if (a > std::numeric_limits<qint64>::max() - b)
        return std::numeric_limits<qint64>::max();
    return a + b;
}

} // namespace

ApplicationPackagePatchesGraph::OptimalPatches::OptimalPatches(
    const QString& applicationType, const QList<LocalFeedItem>& installedItems, const QList<RemotePatchItem>& patches)
{
    for (const LocalFeedItem& item : installedItems) {
        // Bases are keyed by build, so when two installed items have the same build the later one
        // in the list is kept.
        if (item.getApplicationType() == applicationType && ApplicationPackagePatcher::isValidBaseItem(item))
            m_bases.insert(item.getBuild(), item);
    }
    if (m_bases.isEmpty())
        return;

    // A negative size would let a chain grow cheaper with every step; such
    // patches take no part.
    std::list<RemotePatchItem> candidates;
    for (const RemotePatchItem& patch : patches) {
        if (patch.getApplicationType() == applicationType && patch.getDownloadSize() >= 0
            && ApplicationPackagePatcher::isValidPatchItem(patch))
            candidates.push_back(patch);
    }

    // Holds the cheapest known download to reach each build. Bases start at 0 and no arrival is
    // below that, so a base never gains a reaching patch.
    QHash<QString, qint64> costs;
    for (auto base = m_bases.constBegin(); base != m_bases.constEnd(); ++base)
        costs.insert(base.key(), 0);

    // Each pass takes the candidate that arrives cheapest; among equal
    // arrivals the earliest in the feed. A taken candidate leaves the list.
    for (;;) {
        auto chosen = candidates.end();
        qint64 chosenCost = 0;
        for (auto candidate = candidates.begin(); candidate != candidates.end(); ++candidate) {
            const auto from = costs.constFind(candidate->getBuildFrom());
            if (from == costs.constEnd())
                continue;
            // With A installed and patches A to B of 10, B to C of 20 and A to C of 50, the passes
            // take B at 10, then C at 30; the direct patch then arrives at 50 and is dropped.
            const qint64 arrival = addSizes(from.value(), candidate->getDownloadSize());
            if (chosen == candidates.end() || arrival < chosenCost) {
                chosen = candidate;
                chosenCost = arrival;
            }
        }
        // Nothing left starts from a reached build, so the remaining patches lead from builds that
        // cannot be had.
        if (chosen == candidates.end())
            break;
        // Copied out first, because erasing the list node destroys the patch it holds.
        const RemotePatchItem patch = *chosen;
        candidates.erase(chosen);

        const auto to = costs.constFind(patch.getBuildTo());
        if (to == costs.constEnd() || chosenCost < to.value()) {
            costs.insert(patch.getBuildTo(), chosenCost);
            m_reachingPatches.insert(patch.getBuildTo(), patch);
        }
    }
    qDebug() << "Patches for" << applicationType << "local items:" << m_bases.size() << "from-versions:" << costs.keys();
}

// Patches are put in front as the walk goes back, so the chain comes out in the order of
// application. A target that is itself installed yields an empty chain on that base.
std::optional<InstallPatchSequence> ApplicationPackagePatchesGraph::OptimalPatches::findPatches(const RemoteFeedItem& target) const
{
    QString build = target.getBuild();
    QList<RemotePatchItem> chain;
    // The walk follows each reaching patch at most once, so it ends even if
    // the recorded patches ever formed a loop.
    QSet<QString> visited;
    for (;;) {
        const auto base = m_bases.constFind(build);
        if (base != m_bases.constEnd())
            return InstallPatchSequence(base.value(), chain);
        const auto reaching = m_reachingPatches.constFind(build);
        if (reaching == m_reachingPatches.constEnd() || visited.contains(build))
            return std::nullopt;
        visited.insert(build);
        chain.prepend(reaching.value());
        build = reaching.value().getBuildFrom();
    }
}

std::optional<InstallPatchSequence> ApplicationPackagePatchesGraph::OptimalPatches::selectBestUpdate(const RemoteFeedItem& target) const
{
    const std::optional<InstallPatchSequence> sequence = findPatches(target);
    if (!sequence.has_value())
        return std::nullopt;
    // On equal sizes the full package wins, as patching would save no download.
    if (sequence->getDownloadSize() < target.getDownloadSize())
        return sequence;
    return std::nullopt;
}

ApplicationPackagePatchesGraph::ApplicationPackagePatchesGraph(
    const QList<LocalFeedItem>& installedItems, const QList<RemotePatchItem>& patches)
{
    for (const LocalFeedItem& item : installedItems) {
        const QString type = item.getApplicationType();
        // Several installed builds of one type share a single search, which already considers all
        // of them.
        if (!m_patches.contains(type))
            m_patches.insert(type, OptimalPatches(type, installedItems, patches));
    }
}

std::optional<InstallPatchSequence> ApplicationPackagePatchesGraph::select(const RemoteFeedItem& target) const
{
    const auto patches = m_patches.constFind(target.getApplicationType());
    if (patches == m_patches.constEnd())
        return std::nullopt;
    return patches.value().selectBestUpdate(target);
}
