/*
 * Loads a bundle's Info.plist into a DOM document and reads or rewrites chosen string entries.
 * Reading the icon, resolving the executable and patching each start with openInfoPlist, then ask
 * findKeys for the key elements. A value is not held by its key but follows it as a sibling, so
 * lookups and removals step from one to the other. The elements found share the document's nodes:
 * changing the tree through them changes what patchPlist later saves.
 */
#include "foundation/PlistHelper.h"

#include "foundation/AtomicFile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QDomNodeList>
#include <QFile>
#include <QFileInfo>

const QString PlistHelper::IDENTIFIER_PREFIX = QStringLiteral("com.halvorn.apps.activator.linkapp.p");

namespace {

const QString ICON_KEY = QStringLiteral("CFBundleIconFile");
const QString EXECUTABLE_KEY = QStringLiteral("CFBundleExecutable");
const QString APP_PATH_KEY = QStringLiteral("HalvornAmbrelApp");

// A key with no string sibling after it gives a null element, whose text is empty; callers
// therefore see an empty value rather than an error.
QString stringValueOf(const QDomElement& key) { return key.nextSiblingElement(QStringLiteral("string")).text(); }

QString defaultIconPath()
{
    // The canonical path resolves the ".." and is empty when the file does not exist.
    return QFileInfo(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../Resources/HV_256.icns"))).canonicalFilePath();
}

// The key must be appended directly before its value, since a property list pairs them by position
// alone. Text nodes let the DOM escape characters such as "&" when the list is written.
void appendPair(QDomDocument& document, QDomElement& dict, const QString& key, const QString& value)
{
    QDomElement keyElement = document.createElement(QStringLiteral("key"));
    keyElement.appendChild(document.createTextNode(key));
    QDomElement valueElement = document.createElement(QStringLiteral("string"));
    valueElement.appendChild(document.createTextNode(value));
    dict.appendChild(keyElement);
    dict.appendChild(valueElement);
}

} // namespace

QMap<QString, QDomElement> PlistHelper::findKeys(QDomDocument& document, const QSet<QString>& names)
{
    QMap<QString, QDomElement> found;
    // The search covers all descendants, so a key inside a nested dictionary is visited once
    // through the outer one and again through its own. That later visit overwrites the map entry.
    const QDomNodeList dicts = document.documentElement().elementsByTagName(QStringLiteral("dict"));
    for (int i = 0; i < dicts.size(); ++i) {
        const QDomNodeList keys = dicts.at(i).toElement().elementsByTagName(QStringLiteral("key"));
        for (int j = 0; j < keys.size(); ++j) {
            const QDomElement key = keys.at(j).toElement();
            if (key.isNull())
                continue;
            const QString name = key.text();
            if (names.contains(name))
                found.insert(name, key);
        }
    }
    // Names that were not found are absent from the map, so callers test with contains before
    // using an element.
    return found;
}

bool PlistHelper::openInfoPlist(const QString& bundlePath, QDomDocument& document, QString& infoPlistPath)
{
    const QString path = QFileInfo(QDir(bundlePath).filePath(QStringLiteral("Contents/Info.plist"))).absoluteFilePath();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qDebug() << "Failed to open original application Info.plist" << path;
        return false;
    }
    QString message;
    int line = 0;
    int column = 0;
    // By now the caller's document is being filled: when this or the root check fails, its content
    // is not to be used. Namespace processing is off, so tag names stay as written.
    if (!document.setContent(file.readAll(), false, &message, &line, &column)) {
        qDebug() << "Failed to parse Info.plist" << message << " at " << QStringLiteral("%1:%2").arg(line).arg(column) << "file" << path;
        return false;
    }
    const QString root = document.documentElement().tagName();
    if (root != QLatin1String("plist")) {
        qDebug() << "Root element should be 'plist' but was" << root;
        return false;
    }
    infoPlistPath = path;
    return true;
}

bool PlistHelper::readPlist(const QString& bundlePath, PListParsed& parsed)
{
    // Both fields are filled before anything can fail, so the caller has a usable result even when
    // false is returned.
    parsed.bundlePath = bundlePath;
    parsed.iconPath = defaultIconPath();
    QDomDocument document;
    QString infoPlistPath;
    if (!openInfoPlist(bundlePath, document, infoPlistPath))
        return false;
    const QMap<QString, QDomElement> keys = findKeys(document, { ICON_KEY });
    // A missing icon entry is no failure: the default icon stays and the bundle still counts as
    // read.
    if (!keys.contains(ICON_KEY))
        return true;
    const QString value = stringValueOf(keys.value(ICON_KEY));
    // The comparison is case-sensitive and needs the extension: "App.icns" goes on to the file
    // check, while "App" keeps the default icon.
    if (!value.endsWith(QLatin1String(".icns"))) {
        qDebug() << "CFBundleIconFile value was incorrect: " << value;
        return true;
    }
    const QString iconPath = QFileInfo(QDir(bundlePath).filePath(QStringLiteral("Contents/Resources/") + value)).absoluteFilePath();
    if (QFileInfo(iconPath).isFile()) {
        qDebug() << "Found icon file" << iconPath;
        parsed.iconPath = iconPath;
    } else {
        qDebug() << "CFBundleIconFile value was incorrect: No file found" << iconPath;
    }
    return true;
}

std::optional<QString> PlistHelper::resolveExecutablePath(const QString& bundlePath)
{
    QDomDocument document;
    QString infoPlistPath;
    if (!openInfoPlist(bundlePath, document, infoPlistPath))
        return std::nullopt;
    const QMap<QString, QDomElement> keys = findKeys(document, { EXECUTABLE_KEY });
    if (!keys.contains(EXECUTABLE_KEY))
        return std::nullopt;
    const QString name = stringValueOf(keys.value(EXECUTABLE_KEY));
    // A name, never a path that could lead out of the bundle.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/'))) {
        qDebug() << "No usable" << EXECUTABLE_KEY << "in" << infoPlistPath;
        return std::nullopt;
    }
    const QString candidate = QDir(bundlePath).filePath(QStringLiteral("Contents/MacOS/") + name);
    // Logged before the file is checked, so this line alone does not mean that the path was
    // returned.
    qDebug() << "Resolved bundle executable path" << candidate;
    const QFileInfo info(candidate);
    if (!info.isFile() || !info.isExecutable())
        return std::nullopt;
    return candidate;
}

bool PlistHelper::patchPlist(const QString& bundlePath, const PListUpdate& update)
{
    QDomDocument document;
    QString infoPlistPath;
    if (!openInfoPlist(bundlePath, document, infoPlistPath))
        return false;

    const QString bundleNameKey = QStringLiteral("CFBundleName");
    const QString identifierKey = QStringLiteral("CFBundleIdentifier");
    const QString versionKey = QStringLiteral("CFBundleVersion");
    const QString longVersionKey = QStringLiteral("CFBundleLongVersionString");
    const QString shortVersionKey = QStringLiteral("CFBundleShortVersionString");
    // All keys are collected before the first removal, so the search never walks a tree that is
    // being changed.
    const QMap<QString, QDomElement> keys
        = findKeys(document, { bundleNameKey, identifierKey, versionKey, longVersionKey, shortVersionKey, ICON_KEY, APP_PATH_KEY });
    for (const QDomElement& key : keys) {
        QDomNode parent = key.parentNode();
        // The value goes first: once the key is detached from its parent, it no longer has a next
        // sibling to find the value by.
        parent.removeChild(key.nextSibling());
        parent.removeChild(key);
    }

    QDomElement root = document.documentElement();
    // Only direct children of the root are considered, so new pairs never land in a nested
    // dictionary. A list without one gets a fresh dictionary.
    QDomElement dict = root.lastChildElement(QStringLiteral("dict"));
    if (dict.isNull())
        dict = root.appendChild(document.createElement(QStringLiteral("dict"))).toElement();
    appendPair(document, dict, bundleNameKey, update.bundleName);
    // The suffix is joined without a separator: "42" gives an identifier ending in "p42".
    appendPair(document, dict, identifierKey, IDENTIFIER_PREFIX + update.identifierSuffix);
    appendPair(document, dict, versionKey, update.version);
    // The three version keys all carry the same text.
    appendPair(document, dict, longVersionKey, update.version);
    appendPair(document, dict, shortVersionKey, update.version);
    appendPair(document, dict, ICON_KEY, update.iconFile);
    appendPair(document, dict, APP_PATH_KEY, update.appPath);

    // Written beside and renamed over it, so a failed write keeps the list whole.
    const Result<void, AtomicWriteError> written = writeFileAtomically(infoPlistPath, document.toByteArray(1));
    // Until this point only the document in memory has changed, so every earlier return leaves the
    // file as it was.
    if (!written.ok) {
        qWarning() << "Failed to write" << infoPlistPath << written.error.reason;
        return false;
    }
    return true;
}
