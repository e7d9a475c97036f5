/*
 * Reads and writes single key/value entries in the Java preference store of the running system.
 * The public methods first pick the platform: Windows calls go to JavaPreferencesWindows, macOS
 * calls return at once, and the rest work on the XML file that storagePath names. There each write
 * loads the whole document, changes or adds one entry and replaces the file, so nothing is cached
 * between calls. A read parses the file afresh and gives an empty text on failure.
 */
#include "foundation/JavaPreferences.h"

#include "foundation/AtomicFile.h"
#include "foundation/JavaPreferencesWindows.h"
#include "foundation/OS.h"
#include "foundation/OwnerOnlyAccess.h"

#include <QDebug>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

const QString LINUX_ROOT = QStringLiteral("/.java/.userPrefs/halvorn/");
const QString PREFS_FILE = QStringLiteral("/prefs.xml");
const QString BACKUP_SUFFIX = QStringLiteral(".bak");
const QString ENTRY = QStringLiteral("entry");
const QString KEY = QStringLiteral("key");
const QString VALUE = QStringLiteral("value");

QString homeDirectory() { return QStandardPaths::writableLocation(QStandardPaths::HomeLocation); }

// Attribute text in double quotes. Line breaks and tabs are written as
// character references, so that they read back unchanged instead of being
// normalised to blanks.
QString escapeAttribute(const QString& text)
{
    // One pass over the source characters, so the "&" of a reference just written is never escaped
    // again: a"b becomes a&quot;b.
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            escaped += QLatin1String("&amp;");
            break;
        case '<':
            escaped += QLatin1String("&lt;");
            break;
        case '>':
            escaped += QLatin1String("&gt;");
            break;
        case '"':
            escaped += QLatin1String("&quot;");
            break;
        case '\n':
            escaped += QLatin1String("&#10;");
            break;
        case '\r':
            escaped += QLatin1String("&#13;");
            break;
        case '\t':
            escaped += QLatin1String("&#9;");
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

QString newPreferencesText(const QString& key, const QString& value)
{
    // The two-argument arg() fills both places in one pass, so a key that itself contains "%2" is
    // not taken for the place of the value.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
                          "<!DOCTYPE map SYSTEM \"http://java.sun.com/dtd/preferences.dtd\">\n"
                          "<map MAP_XML_VERSION=\"1.0\">\n"
                          "  <entry key=\"%1\" value=\"%2\"/>\n"
                          "</map>")
        .arg(escapeAttribute(key), escapeAttribute(value));
}

QDomElement findEntry(const QDomDocument& document, const QString& key)
{
    // The first entry with the key wins. A null element means that there is none. hasAttribute is
    // asked first because attribute() gives an empty text for a missing attribute, which would
    // otherwise match an empty key.
    const QDomNodeList entries = document.documentElement().elementsByTagName(ENTRY);
    for (int i = 0; i < entries.size(); ++i) {
        const QDomElement entry = entries.at(i).toElement();
        if (entry.hasAttribute(KEY) && entry.attribute(KEY) == key)
            return entry;
    }
    return {};
}

// Replaces the file through a temporary file in the same folder, so that a
// failed write never leaves a half-written file for the IDEs to read. The
// store holds the user's and the machine's ids: the owner's eyes only.
bool saveAtomically(const QString& path, const QByteArray& content)
{
    const Result<void, AtomicWriteError> written = writeFileAtomically(path, content, OwnerOnlyAccess::FILE_PERMISSIONS);
    if (!written.ok)
        qWarning() << "Failed to write Java preferences file" << path << ":" << written.error.reason;
    return written.ok;
}

bool writeLinux(const QString& path, const QString& key, const QString& value)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        OwnerOnlyAccess::makeFolders(info.absolutePath());
        qInfo() << "Preference file doesn't exist yet, writing new file";
        return saveAtomically(path, newPreferencesText(key, value).toUtf8());
    }

    QFile existing(path);
    if (!existing.open(QIODevice::ReadOnly)) {
        qWarning() << "Failed to open Java preferences file" << path << ":" << existing.errorString();
        return false;
    }
    // Kept as raw bytes, so that a file that does not parse can be copied to the backup exactly as
    // it was found.
    const QByteArray content = existing.readAll();
    existing.close();

    QDomDocument document;
    QString error;
    int line = 0;
    int column = 0;
    if (!document.setContent(content, &error, &line, &column)) {
        // The file holds user and device ids, so only the error position is logged.
        qCritical() << "Failed to read existing Java Preferences file" << path << ": error at (line" << line << ", column" << column << ")"
                    << error;
        // The backup comes first: when it cannot be written, the unreadable original stays in
        // place and the write fails. Otherwise a new file with just this one entry takes its
        // place, and the other entries survive only in the backup.
        if (!saveAtomically(path + BACKUP_SUFFIX, content))
            return false;
        return saveAtomically(path, newPreferencesText(key, value).toUtf8());
    }

    // A QDomElement refers to its node in the document, so setting the attribute here changes what
    // document.toString writes below.
    QDomElement entry = findEntry(document, key);
    if (!entry.isNull()) {
        entry.setAttribute(VALUE, value);
        qInfo() << "Updated existing" << key;
    } else {
        qInfo() << "Writing" << key << "to existing preferences file";
        QDomElement created = document.createElement(ENTRY);
        created.setAttribute(KEY, key);
        created.setAttribute(VALUE, value);
        document.documentElement().appendChild(created);
    }
    return saveAtomically(path, document.toString(1).toUtf8());
}

QString readLinux(const QString& path, const QString& key)
{
    if (!QFileInfo::exists(path)) {
        qDebug() << "Java preferences file" << path << "doesn't exist";
        return {};
    }
    QFile file(path);
    QDomDocument document;
    QString error;
    int line = 0;
    int column = 0;
    if (!file.open(QIODevice::ReadOnly) || !document.setContent(&file, &error, &line, &column)) {
        qDebug() << "Failed to load xml from Java preferences: (" << line << "," << column << "):" << error;
        return {};
    }
    // An entry stored with an empty value gives the same result as a missing one, which is why
    // remove can store an empty text.
    const QDomElement entry = findEntry(document, key);
    if (entry.isNull()) {
        qDebug() << key << "is not found in preferences";
        return {};
    }
    return entry.attribute(VALUE);
}

} // namespace

QString JavaPreferences::storagePath(const QString& node)
{
    if (OS::isWindows)
        return JavaPreferencesWindows::storagePath(node);
    if (OS::isMac)
        return homeDirectory() + QStringLiteral("/Library/Preferences/com.apple.java.util.prefs.plist");
    return homeDirectory() + LINUX_ROOT + node + PREFS_FILE;
}

bool JavaPreferences::write(const QString& node, const QString& key, const QString& value)
{
    if (OS::isWindows)
        return JavaPreferencesWindows::write(node, key, value);
    if (OS::isMac)
        return false;
    return writeLinux(storagePath(node), key, value);
}

QString JavaPreferences::read(const QString& node, const QString& key)
{
    if (OS::isWindows)
        return JavaPreferencesWindows::read(node, key);
    if (OS::isMac)
        return {};
    return readLinux(storagePath(node), key);
}

void JavaPreferences::closeToOthers(const QString& node)
{
    if (!OS::isLinux)
        return;
    // cleanPath drops the trailing slash of the root, so each part below can be added with one of
    // its own. For the node "a/b" the folders restricted are the root, then "a", then "a/b", and
    // last the prefs.xml in it.
    QString folder = QDir::cleanPath(homeDirectory() + LINUX_ROOT);
    OwnerOnlyAccess::restrictFolder(folder);
    for (const QString& part : node.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        folder += QLatin1Char('/') + part;
        OwnerOnlyAccess::restrictFolder(folder);
    }
    OwnerOnlyAccess::restrictFile(storagePath(node));
}

void JavaPreferences::remove(const QString& node, const QString& key)
{
    if (OS::isWindows) {
        JavaPreferencesWindows::remove(node, key);
        return;
    }
    if (OS::isMac)
        return;
    // The entry stays in the file with an empty value, which read reports like a missing key.
    // Since this is an ordinary write, a node without a file gets one, and a failure shows only in
    // the log.
    write(node, key, QString());
}

QString JavaPreferences::toWindowsValueString(QString text)
{
    // Slashes must go first: the ones put before capitals afterwards would otherwise turn into
    // backslashes too. "a/Bc" becomes "a\Bc" and then "a\/Bc".
    text.replace(QLatin1Char('/'), QLatin1Char('\\'));
    static const QRegularExpression capital(QStringLiteral("([A-Z])"));
    text.replace(capital, QStringLiteral("/\\1"));
    return text;
}

QString JavaPreferences::fromWindowsValueString(QString text)
{
    // The reverse order of toWindowsValueString: every "/" still here marks a capital and is
    // dropped before the backslashes become slashes. "a\/Bc" becomes "a\Bc" and then "a/Bc".
    text.remove(QLatin1Char('/'));
    text.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return text;
}
