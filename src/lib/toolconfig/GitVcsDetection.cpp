/*
 * Finds the origin URL by reading the git configuration line by line, keeping track of whether the
 * current line lies in the origin section. The first non-empty URL found there is added to the
 * project and ends the search.
 */
#include "toolconfig/GitVcsDetection.h"

#include "toolconfig/Project.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

const QByteArray ORIGIN_HEADER = QByteArrayLiteral("[remote \"origin\"]");

QString decodeUpToNul(const QByteArray& line)
{
    const int nul = line.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? line : line.left(nul));
}

// The URL of a "url = value" line: the key is the text before the first "=",
// the URL the value's first word, so that "=" inside a query stays.
QString urlOfLine(const QString& line)
{
    const int separator = line.indexOf(QLatin1Char('='));
    // The whole trimmed key must match: "pushurl = x" gives nothing, while "  url = x y" gives
    // "x".
    if (separator < 0 || line.left(separator).trimmed() != QLatin1String("url"))
        return QString();
    const QString value = line.mid(separator + 1).trimmed();
    int end = 0;
    while (end < value.size() && !value.at(end).isSpace())
        ++end;
    return value.left(end);
}

} // namespace

void addExistingGitVcs(Project& project)
{
    const QString gitFolder = QDir(project.getFullPath()).filePath(QStringLiteral(".git"));
    // A ".git" that is a file, as in linked worktrees and submodules, is not followed.
    if (!QFileInfo(gitFolder).isDir())
        return;
    QFile config(QDir(gitFolder).filePath(QStringLiteral("config")));
    if (!config.open(QIODevice::ReadOnly)) {
        qDebug().noquote() << "Git configuration file for " + project.getFullPath() + " is not accessible";
        return;
    }
    bool insideOrigin = false;
    while (!config.atEnd()) {
        const QByteArray raw = config.readLine();
        if (raw.startsWith(ORIGIN_HEADER)) {
            insideOrigin = true;
            continue;
        }
        if (!insideOrigin)
            continue;
        const QString line = decodeUpToNul(raw);
        // Any other header closes the section, so the url of a later remote is not taken for the
        // origin's. A further origin header would open it again.
        if (line.startsWith(QLatin1Char('[')))
            insideOrigin = false;
        const QString url = urlOfLine(line);
        if (!url.isEmpty()) {
            project.addVcsItem(VcsInfo(url));
            return;
        }
    }
}
