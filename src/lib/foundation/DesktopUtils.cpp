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
#include <QRegularExpression>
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
    if (!QDesktopServices::openUrl(QUrl::fromUserInput(url)))
        qCritical() << "Failed to open url" << hideUrlQuery(url);
}

Result<QMap<QString, QString>> parseDesktopFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return errorResult(QStringLiteral("Cannot open %1").arg(path));
    const QString text = fromUtf8UpToNul(file.readAll());
    if (text.isEmpty())
        return errorResult(QStringLiteral("Cannot read %1").arg(path));

    static const QRegularExpression groupHeader(QStringLiteral("^\\[(?>(?![\\[\\]])[\\x00-\\x7F])*\\]$"));
    QMap<QString, QString> entries;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // The header pattern is anchored at a bracket: other lines skip the match.
        if (line.startsWith(QLatin1Char('[')) && groupHeader.match(line).hasMatch()) {
            if (line == QLatin1String("[Desktop Entry]"))
                continue;
            break;
        }
        QStringList pieces = line.split(QLatin1Char('='));
        if (pieces.size() < 2) {
            qDebug() << "Corrupted .desktop entry field:" << line << "in" << path;
            continue;
        }
        const QString key = pieces.takeFirst();
        entries.insert(key, pieces.join(QLatin1Char('=')));
    }
    return valueResult(entries);
}

QString getIconUrlFromExe(const QString& executablePath)
{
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
    const QString url = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
    ourIconsCache.insert(executablePath, url);
    return url;
}

Result<void> checkRunningApplications(const QString& directory, bool)
{
    QStringList forms;
    const QFileInfo info(directory);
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
    if (bundles.size() > 1)
        return errorResult(
            QStringLiteral("Too may *.app folders under ") + directory + QStringLiteral(": ") + bundles.join(QStringLiteral(", ")));
    return valueResult(QFileInfo(dir.filePath(bundles.first())).canonicalFilePath());
}
