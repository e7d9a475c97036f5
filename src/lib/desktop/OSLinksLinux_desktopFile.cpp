/*
 * Writes desktop entries and refreshes the icon cache after a write. writeDesktopFile escapes the
 * given values, compares them with what the file already holds, merges in the keys to be kept and
 * replaces the file only when something differs. The comparison works on stored text, so escaping
 * has to come first and must happen exactly once. A failed write is returned to the caller, while
 * trouble with the file mode or the icon cache is only logged.
 */
#include "desktop/OSLinksLinux.h"

#include "foundation/AtomicFile.h"
#include "foundation/DesktopUtils.h"
#include "foundation/Processes.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

const QString ICON_CACHE_TOOL = QStringLiteral("update-icon-caches");
constexpr int ICON_CACHE_TIMEOUT_MS = 2000;

// Only the values are escaped; the keys are written as they were given.
QMap<QString, QString> escapedValues(const QMap<QString, QString>& values)
{
    QMap<QString, QString> escaped;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        escaped.insert(it.key(), OSLinksLinux::escapeValue(it.value()));
    return escaped;
}

} // namespace

// Works in a single pass, so a backslash it adds is never escaped again. A line feed becomes a
// backslash and "n", while a backslash followed by "n" in the input becomes two backslashes and
// "n", which keeps the two apart.
QString OSLinksLinux::escapeValue(const QString& value)
{
    QString escaped;
    escaped.reserve(value.size());
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\n':
            escaped += QLatin1String("\\n");
            break;
        case '\t':
            escaped += QLatin1String("\\t");
            break;
        case '\r':
            escaped += QLatin1String("\\r");
            break;
        case '\\':
            escaped += QLatin1String("\\\\");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// Adds the escape in front of the character and then the character itself, so "50%" becomes "50%%"
// and "a$b" becomes "a\$b". The surrounding quotes are left to the caller.
QString OSLinksLinux::quoteExecArgument(const QString& argument)
{
    QString quoted;
    quoted.reserve(argument.size());
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        else if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    return quoted;
}

// Suppose the file holds Name=A and X=1, required is Name=B and optional is X=2 and Y=3. Name
// differs, so the file is rewritten; X=1 is carried over and drops X from optional, and Y=3 is
// added. The result is Name=B, X=1, Y=3.
Result<void> OSLinksLinux::writeDesktopFile(const QString& path, QMap<QString, QString> required, QMap<QString, QString> optional)
{
    // Everything below compares and writes the stored form of the values.
    required = escapedValues(required);
    optional = escapedValues(optional);

    bool changed = !QFileInfo::exists(path);
    QMap<QString, QString> carried;
    if (!changed) {
        // A missing required key counts as a changed value, so that a damaged
        // entry is repaired by the next refresh.
        const Result<QMap<QString, QString>> existing = parseDesktopFile(path);
        // With an unreadable entry nothing is carried over, so the rewritten file holds just the
        // required and optional keys.
        if (!existing.ok) {
            qDebug().noquote() << existing.error;
            changed = true;
        } else {
            for (auto it = required.cbegin(); it != required.cend(); ++it)
                changed = changed || !existing.value.contains(it.key());
            for (auto it = existing.value.cbegin(); it != existing.value.cend(); ++it) {
                if (required.contains(it.key())) {
                    changed = changed || required.value(it.key()) != it.value();
                } else {
                    // The file's own value wins over the offered one. What is left in optional
                    // after the loop is what the file lacks, or a key that is also required.
                    optional.remove(it.key());
                    carried.insert(it.key(), it.value());
                }
            }
        }
    }
    // An optional key left over here still has to be added, so it forces a write even when the
    // required values all match.
    if (!changed && optional.isEmpty())
        return valueResult();

    // Carried keys never overlap with required ones, so they cannot undo a required value. QMap
    // iterates in key order, which gives the file its ascending lines.
    QMap<QString, QString> keys = required;
    for (auto it = carried.cbegin(); it != carried.cend(); ++it)
        keys.insert(it.key(), it.value());
    for (auto it = optional.cbegin(); it != optional.cend(); ++it)
        keys.insert(it.key(), it.value());

    QString text = QStringLiteral("[Desktop Entry]");
    for (auto it = keys.cbegin(); it != keys.cend(); ++it)
        text += QLatin1Char('\n') + it.key() + QLatin1Char('=') + it.value();

    const Result<void, AtomicWriteError> written = writeFileAtomically(path, text.toUtf8());
    if (!written.ok) {
        qWarning() << "Failed to write" << path << written.error.reason;
        return errorResult(QStringLiteral("Failed to create desktop file ") + path + QStringLiteral(". "));
    }
    // The mode is 0744: the owner may read, write and execute, others may only read. The entry is
    // already in place by now, so a failure here is not returned.
    if (!QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ReadOther))
        qWarning() << "Failed to set the mode of" << path;
    // Reached only after a write, so a refresh that changes nothing does not start the external
    // tool.
    updateIconCache();
    return valueResult();
}

void OSLinksLinux::updateIconCache()
{
    qInfo() << "Updating icon cache";
    const QString program = QStandardPaths::findExecutable(ICON_CACHE_TOOL);
    if (program.isEmpty()) {
        qWarning().noquote() << "Failed to update icon cache:"
                             << "File is not found: " + ICON_CACHE_TOOL;
        return;
    }
    const Result<void> result = Processes::executeProcessAndWait(program, { QStringLiteral("-f") }, QString(), ICON_CACHE_TIMEOUT_MS);
    if (!result.ok)
        qWarning().noquote() << "Failed to update icon cache:" << result.error;
}

QString OSLinksLinux::iconFilename()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).absoluteFilePath(QStringLiteral("ambrel.svg"));
}
