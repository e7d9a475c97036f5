// What an extraction produced, to hold ours against a reference tool's.
#pragma once

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace bench {

enum ManifestTimes {
    WITHOUT_MODIFICATION_TIMES,
    // Files and folders end with their modification time to the nanosecond.
    WITH_MODIFICATION_TIMES,
};

// Every entry below `root`, sorted, one line each: path, permission bits,
// type, and a file's size and digest or a link's target.
inline QStringList treeManifest(const QString& root, ManifestTimes times = WITHOUT_MODIFICATION_TIMES)
{
    QStringList lines;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QByteArray native = QFile::encodeName(path);
        struct stat status;
        if (::lstat(native.constData(), &status) != 0)
            continue;
        QString line = QDir(root).relativeFilePath(path) + QStringLiteral(" %1").arg(status.st_mode & 07777, 4, 8, QLatin1Char('0'));
        if (S_ISLNK(status.st_mode)) {
            char target[4096];
            const ssize_t length = ::readlink(native.constData(), target, sizeof target);
            line += QStringLiteral(" link ") + QFile::decodeName(QByteArray(target, int(length > 0 ? length : 0)));
        } else if (S_ISDIR(status.st_mode)) {
            line += QStringLiteral(" folder");
        } else if (S_ISREG(status.st_mode)) {
            QFile file(path);
            QCryptographicHash digest(QCryptographicHash::Sha256);
            if (file.open(QIODevice::ReadOnly))
                digest.addData(&file);
            line += QStringLiteral(" file %1 %2").arg(status.st_size).arg(QString::fromLatin1(digest.result().toHex()));
        } else {
            line += QStringLiteral(" special");
        }
        if (times == WITH_MODIFICATION_TIMES && !S_ISLNK(status.st_mode))
            line += QStringLiteral(" mtime %1.%2")
                        .arg(qint64(status.st_mtim.tv_sec))
                        .arg(qint64(status.st_mtim.tv_nsec), 9, 10, QLatin1Char('0'));
        lines << line;
    }
    lines.sort();
    return lines;
}

// Whether two trees are alike; the first difference goes to standard error.
// addedByOurs names entries of ours that the reference does not make (an
// installer's marker), left out of the comparison.
inline bool sameTrees(const QString& ours, const QString& reference, const QStringList& addedByOurs = {})
{
    QStringList a = treeManifest(ours);
    for (const QString& added : addedByOurs)
        a.erase(
            std::remove_if(a.begin(), a.end(), [&](const QString& line) { return line.startsWith(added + QLatin1Char(' ')); }), a.end());
    const QStringList b = treeManifest(reference);
    for (int i = 0; i < qMax(a.size(), b.size()); ++i) {
        const QString left = i < a.size() ? a.at(i) : QStringLiteral("(nothing)");
        const QString right = i < b.size() ? b.at(i) : QStringLiteral("(nothing)");
        if (left != right) {
            std::fprintf(stderr, "trees differ: ours %s, reference %s\n", qPrintable(left), qPrintable(right));
            return false;
        }
    }
    return !a.isEmpty();
}

} // namespace bench
