#include "install/ZipExtractionPlan.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <vector>

namespace {

// Below this, one unzip run is as fast as several.
constexpr int MIN_MEMBERS = 512;
// Split folders are looked for this many levels deep at most.
constexpr int MAX_DEPTH = 4;

// unzip reads these as wildcards or escapes; a leading "/" and empty
// components it would rewrite.
bool isLiteralName(const QString& name)
{
    static const QRegularExpression special(QStringLiteral("[*?\\[\\]\\\\]|^/|//"));
    return !name.contains(special);
}

QString withoutTrailingSlash(const QString& name)
{
    return name.endsWith(QLatin1Char('/')) ? name.left(name.size() - 1) : name;
}

struct Folder {
    QString path;
    qint64 weight = 0;
};

} // namespace

ZipExtractionPlan ZipExtractionPlan::make(const QList<PackageMember>& members, int runs)
{
    ZipExtractionPlan plan;
    if (runs < 2 || members.size() < MIN_MEMBERS)
        return plan;
    for (const PackageMember& member : members) {
        if (!isLiteralName(member.name))
            return plan;
    }
    for (int depth = 1; depth <= MAX_DEPTH; ++depth) {
        QHash<QString, Folder> folders;
        QList<const PackageMember*> above;
        for (const PackageMember& member : members) {
            const QStringList parts = withoutTrailingSlash(member.name).split(QLatin1Char('/'));
            if (parts.size() <= depth) {
                above.append(&member);
                continue;
            }
            Folder& folder = folders[parts.mid(0, depth).join(QLatin1Char('/'))];
            folder.weight += 1 + member.size / 4096; // a file's cost: opening it, then its bytes
        }
        if (folders.size() < 2 * runs)
            continue;

        // Nothing above the split folders may be a link, or a file where a
        // split folder or one of its parents goes.
        QSet<QString> parents;
        for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
            const QStringList parts = it.key().split(QLatin1Char('/'));
            for (int length = 1; length < parts.size(); ++length)
                parents.insert(parts.mid(0, length).join(QLatin1Char('/')));
        }
        for (const PackageMember* member : above) {
            const QString name = withoutTrailingSlash(member->name);
            const bool inTheWay = folders.contains(name) || parents.contains(name);
            if (inTheWay && (member->type != QLatin1Char('d') || !member->name.endsWith(QLatin1Char('/'))))
                return plan;
        }

        // Heaviest first onto the lightest run.
        QList<Folder> ordered;
        for (auto it = folders.cbegin(); it != folders.cend(); ++it)
            ordered.append(Folder { it.key(), it.value().weight });
        std::sort(ordered.begin(), ordered.end(), [](const Folder& a, const Folder& b) {
            return a.weight != b.weight ? a.weight > b.weight : a.path < b.path;
        });
        std::vector<qint64> load(size_t(runs), 0);
        plan.m_patternsByRun = QList<QStringList>();
        for (int run = 0; run < runs; ++run)
            plan.m_patternsByRun.append(QStringList());
        for (const Folder& folder : ordered) {
            const int lightest = int(std::min_element(load.begin(), load.end()) - load.begin());
            load[lightest] += folder.weight;
            plan.m_patternsByRun[lightest].append(folder.path + QStringLiteral("/*"));
        }
        // A split folder's own entry is matched by its pattern already.
        for (const PackageMember* member : above) {
            if (!folders.contains(withoutTrailingSlash(member->name)))
                plan.m_patternsByRun[0].append(member->name);
        }
        plan.m_foldersToCreate = parents.values() + folders.keys();
        plan.m_foldersToCreate.sort();
        return plan;
    }
    return plan;
}
