/*
 * Links the program to the desktop around it: opening addresses, reading desktop entries, fetching
 * icons and looking for running or bundled applications. openUrl() tries programs through
 * tryRunSystemExecutable() and stops at the first one reported as started. parseDesktopFile() only
 * reads the bytes; parseDesktopText() parses them, or hands over to parseDesktopKeys() when just
 * some keys are wanted. The icon cache and its mutex, both global, are the state shared between
 * calls.
 */
#include "foundation/DesktopUtils.h"

#include "foundation/Constants.h"
#include "foundation/LogText.h"
#include "foundation/Processes.h"
#include "foundation/TextDecoding.h"
#include "foundation/Win32Integration.h"

#include <QBuffer>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QPixmap>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QUrl>

namespace {

// Openers receive the text as their argument, so only plain paths and the
// address kinds a user clicks on may reach them, never something that reads
// as an option.
bool isOpenable(const QString& url)
{
    if (url.isEmpty() || url.startsWith(QLatin1Char('-')))
        return false;
    // Accepted before the URL parse, since a plain path has no scheme for the list below to match.
    if (url.startsWith(QLatin1Char('/')))
        return true;
    const QUrl parsed(url);
    if (!parsed.isValid())
        return false;
    const QString scheme = parsed.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("file")
        || scheme == QLatin1String("mailto");
}

bool startFoundExecutable(const QString& executable, const QStringList& arguments)
{
    return Processes::forkProcessNoWait(executable, arguments, QString(), Processes::NO_FAST_EXIT_EXPECTED, Processes::RUN_AS_CURRENT_USER)
        .ok;
}

// "[", ASCII characters other than brackets, "]".
bool isGroupHeader(QStringView line)
{
    // The length is tested first because front() and back() may not be called on an empty view.
    if (line.size() < 2 || line.front() != QLatin1Char('[') || line.back() != QLatin1Char(']'))
        return false;
    for (const QChar character : line.mid(1, line.size() - 2)) {
        if (character.unicode() > 0x7f || character == QLatin1Char('[') || character == QLatin1Char(']'))
            return false;
    }
    return true;
}

} // namespace

bool tryRunSystemExecutable(const QString& name, const QStringList& arguments)
{
    const QString executable = QStandardPaths::findExecutable(name);
    if (executable.isEmpty())
        return false;
    return startFoundExecutable(executable, arguments);
}

void openUrl(const QString& url)
{
    if (!isOpenable(url)) {
        qWarning() << "Refusing to open" << hideUrlQuery(url);
        return;
    }
    if (tryRunSystemExecutable(QStringLiteral("xdg-open"), { url }))
        return;
    const QString desktop = QProcessEnvironment::systemEnvironment().value(QStringLiteral("XDG_CURRENT_DESKTOP"));
    if (desktop.contains(QLatin1String("GNOME"), Qt::CaseInsensitive) && tryRunSystemExecutable(QStringLiteral("gnome-open"), { url }))
        return;
    for (const QString& browser : { QStringLiteral("google-chrome"), QStringLiteral("firefox"), QStringLiteral("mozilla") }) {
        if (tryRunSystemExecutable(browser, { url }))
            return;
    }
    qCritical() << "Didn't find any executable to handle" << hideUrlQuery(url);
    // Qt's own handler is the last resort. fromUserInput() turns a path such as /tmp/a.txt into a
    // file address, which a plain QUrl would leave without a scheme.
    if (!QDesktopServices::openUrl(QUrl::fromUserInput(url)))
        qCritical() << "Failed to open url" << hideUrlQuery(url);
}

Result<QMap<QString, QString>> parseDesktopFile(const QString& path, const DesktopKeys& keys)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return errorResult(QStringLiteral("Cannot open %1").arg(path));
    return parseDesktopText(file.readAll(), path, keys);
}

Result<QMap<QString, QString>> parseDesktopText(const QByteArray& bytes, const QString& path, const DesktopKeys& keys)
{
    if (!keys.keys.isEmpty())
        return parseDesktopKeys(bytes, path, keys);
    const QString text = fromUtf8UpToNul(bytes);
    // A text with nothing in it is an error, while one that holds only comments succeeds with an
    // empty map.
    if (text.isEmpty())
        return errorResult(QStringLiteral("Cannot read %1").arg(path));

    QMap<QString, QString> entries;
    // Lines are looked at where they lie in the text: only keys and values
    // become strings of their own (a machine has thousands of entries).
    const QStringView all(text);
    // The bound includes the size itself. "a=1\n" has size 4: the first pass takes "a=1" and sets
    // start to 4, the second finds an empty line, skips it and sets start to 5, which ends the
    // loop. A last line without a line break is read the same way, up to the end of the text.
    for (qsizetype start = 0; start <= all.size();) {
        qsizetype end = all.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = all.size();
        const QStringView line = all.mid(start, end - start);
        start = end + 1;
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (isGroupHeader(line)) {
            if (line == QLatin1String("[Desktop Entry]"))
                continue;
            // Later groups, such as desktop actions, may repeat Name or Exec, and insert() would
            // replace the main group's values with theirs.
            break;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0) {
            qDebug() << "Corrupted .desktop entry field:" << line.toString() << "in" << path;
            continue;
        }
        // The first "=" splits the line, so "Exec=app --mode=x" gives the key Exec and the value
        // "app --mode=x". Neither side is trimmed, and the last line of a repeated key wins.
        entries.insert(line.left(equals).toString(), line.mid(equals + 1).toString());
    }
    return valueResult(entries);
}

QString getIconUrlFromExe(const QString& executablePath)
{
    // Held during the extraction too, so two threads that ask for the same path do not both do the
    // work; requests for other paths wait meanwhile.
    QMutexLocker locker(&ourIconsCacheMutex);
    const QString cached = ourIconsCache.value(executablePath);
    if (!cached.isEmpty())
        return cached;
    const QPixmap icon = Win32Integration::extractIcon(executablePath);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!icon.isNull())
        icon.save(&buffer, "PNG");
    // Without an icon the payload is empty but the prefix remains, so the cached text is not empty
    // and the extraction is not repeated for that path.
    const QString url = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
    ourIconsCache.insert(executablePath, url);
    return url;
}

Result<void> checkRunningApplications(const QString& directory, bool)
{
    QStringList forms;
    const QFileInfo info(directory);
    // A process may name the directory as given, by its absolute path or with symbolic links
    // resolved. canonicalFilePath() is empty for a path that does not exist, and an empty form is
    // left out of the search.
    for (const QString& form : { directory, info.canonicalFilePath(), info.absoluteFilePath() }) {
        if (!form.isEmpty())
            forms.append(form);
    }
    if (Processes::scanProcPidCwd(forms)) {
        qInfo() << "Detected running process with our application path. Application may be running";
        return errorResult("  is still running. Will not remove it.");
    }
    return valueResult();
}

Result<QString> getMacAppUnderDirectory(const QString& directory)
{
    const QDir dir(directory);
    const QStringList bundles = dir.entryList({ QStringLiteral("*.app") }, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Unsorted);
    if (bundles.isEmpty())
        return errorResult(QStringLiteral("No *.app folders under ") + directory);
    // With several bundles there is no rule for choosing one, so the error lists them all.
    if (bundles.size() > 1)
        return errorResult(
            QStringLiteral("Too may *.app folders under ") + directory + QStringLiteral(": ") + bundles.join(QStringLiteral(", ")));
    // Symbolic links are resolved, so the result need not lie under the given directory.
    return valueResult(QFileInfo(dir.filePath(bundles.first())).canonicalFilePath());
}
