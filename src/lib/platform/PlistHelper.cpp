/*
 * Turns a bundle path into the path of its executable: it streams through the property list to one
 * top-level string, checks that this is a plain name and joins it to the bundle's program folder.
 * Failures are logged at debug level and give no value.
 */
#include "platform/PlistHelper.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QXmlStreamReader>

namespace {

const QString EXECUTABLE_KEY = QStringLiteral("CFBundleExecutable");

// The string that follows the key in the top-level dictionary of the list.
Option<QString> topLevelString(QXmlStreamReader& reader, const QString& wanted)
{
    int depth = 0;
    bool valueFollows = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::EndElement) {
            --depth;
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        ++depth;
        // <plist> is depth 1, its <dict> depth 2 and the dictionary's members depth 3.
        if (depth != 3)
            continue;
        const QStringRef name = reader.name();
        // The first member after the wanted key is its value; if that is not a string, such as an
        // integer, the search ends with no value.
        if (valueFollows)
            return name == QLatin1String("string") ? Option<QString>(reader.readElementText()) : Option<QString>();
        if (name == QLatin1String("key")) {
            valueFollows = reader.readElementText() == wanted;
            // readElementText has already consumed the key's end tag, so the loop does not see it.
            // Without this step the next member would count as depth 4 and be skipped.
            --depth;
        }
    }
    return optionNoValue();
}

} // namespace

Option<QString> PlistHelper::resolveExecutablePath(const QString& bundlePath)
{
    QFile file(QDir(bundlePath).filePath(QStringLiteral("Contents/Info.plist")));
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "Unable to read" << file.fileName();
        return optionNoValue();
    }
    QXmlStreamReader reader(&file);
    const Option<QString> executable = topLevelString(reader, EXECUTABLE_KEY);
    // The name becomes part of a path, so a slash or ".." could lead out of the MacOS folder.
    if (!executable.present || executable.value.isEmpty() || executable.value == QLatin1String(".")
        || executable.value == QLatin1String("..") || executable.value.contains(QLatin1Char('/'))) {
        qDebug() << "No usable" << EXECUTABLE_KEY << "in" << file.fileName();
        return optionNoValue();
    }
    return bundlePath + QStringLiteral("/Contents/MacOS/") + executable.value;
}
