/*
 * Turns candidate install folders into feed items. start() stores the products, runs the virtual
 * scan(), which finds nothing in this base class, and returns the items gathered by then. A
 * platform's scan() passes folders to scanApplicationByInstallDir, which locates the build file,
 * and scanApplicationBuildTxt then matches its text to a product and appends an item. Items built
 * elsewhere come in through addFeedItem.
 */
#include "inventory/DetectedApplicationsScanner.h"

#include "foundation/OS.h"
#include "foundation/TextDecoding.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

const QString DetectedApplicationsScanner::BUILD_FILE_NAME = QStringLiteral("build.txt");
const QString DetectedApplicationsScanner::CHANNEL_ID_PREFIX = QStringLiteral("LOCAL");

Result<QList<LocalFeedItem>> DetectedApplicationsScanner::start(const QList<RemoteFeedItem>& feed)
{
    return start(KnownProducts::learn(feed));
}

Result<QList<LocalFeedItem>> DetectedApplicationsScanner::start(const KnownProducts& products)
{
    // Stored before scan() runs, because the name test and the product lookup both read
    // m_products.
    m_products = products;
    qDebug() << "All Ostrand product does are: " << m_products.codes();
    qDebug() << "All Possible names are: " << m_products.possibleNames();
    // Appends to m_detectedItems, which is never cleared; a second start() on the same scanner
    // would return the earlier items again.
    scan();
    return valueResult(m_detectedItems);
}

void DetectedApplicationsScanner::scan() { }

bool DetectedApplicationsScanner::canBeOstrandApplicationName(QString name) const
{
    if (name.contains(QLatin1String("Halvorn"), Qt::CaseInsensitive) || name.contains(QLatin1String("Ostrand"), Qt::CaseInsensitive))
        return true;
    // The words are matched case-sensitively against the lowered name, so only lower-case words
    // can match. Words below the minimum length are passed over, as they would turn up in
    // unrelated names.
    name = name.toLower();
    for (const QString& word : m_products.possibleNames()) {
        if (word.length() >= KnownProducts::MIN_NAME_WORD_LENGTH && name.contains(word))
            return true;
    }
    return false;
}

void DetectedApplicationsScanner::addFeedItem(const LocalFeedItem& item)
{
    if (!item.isValid()) {
        qCritical().noquote() << "Invalid detected item " + item.toDebugString();
        return;
    }
    m_detectedItems.append(item);
}

void DetectedApplicationsScanner::scanApplicationByInstallDir(const QString& directory)
{
    if (directory.isEmpty() || !QFileInfo(directory).isDir())
        return;
    QString buildFile = QDir(directory).absoluteFilePath(BUILD_FILE_NAME);
    if (OS::isMac) {
        if (!directory.endsWith(QLatin1String(".app")))
            return;
        // In a bundle such as "/Applications/Foo.app" the file read is
        // "/Applications/Foo.app/Contents/Resources/build.txt".
        buildFile = QDir(directory).absoluteFilePath(QStringLiteral("Contents/Resources/") + BUILD_FILE_NAME);
    }
    scanApplicationBuildTxt(QFileInfo(directory).canonicalFilePath(), buildFile);
}

void DetectedApplicationsScanner::scanApplicationBuildTxt(const QString& installDirectory, const QString& buildFile)
{
    qDebug() << "Checking" << buildFile;
    QFile file(buildFile);
    if (!file.open(QIODevice::ReadOnly) || file.size() > MAX_BUILD_FILE_SIZE)
        return;
    // Bounded read: a file that grew after the size test still costs no more.
    const QByteArray bytes = file.read(MAX_BUILD_FILE_SIZE + 1);
    if (bytes.size() > MAX_BUILD_FILE_SIZE)
        return;
    const QString text = fromUtf8UpToNul(bytes);
    qDebug() << "Detected Ostrand platform app at " << installDirectory << "version" << text;

    const QStringList parts = text.split(QLatin1Char('-'));
    // "AB-12.3" gives code "AB" and build "12.3". A text without a dash, or with two as in
    // "AB-12-3", is dropped.
    if (parts.size() != 2)
        return;
    const QString& code = parts.at(0);
    const QString& build = parts.at(1);
    const RemoteFeedItem* product = m_products.product(code);
    if (product == nullptr) {
        qWarning() << "Failed to find product by code " << code;
        return;
    }

    QJsonObject entry = product->toJson(false);
    QJsonObject package = entry.value(QLatin1String("package")).toObject();
    if (OS::isMac)
        package.insert(QStringLiteral("scan-for-app"), false);
    entry.insert(QStringLiteral("version"), build);
    entry.insert(QStringLiteral("build"), build);
    // package is a copy of the nested object, so changes to it reach the entry only by putting it
    // back.
    entry.insert(QStringLiteral("package"), package);

    const QString command = package.value(QLatin1String("command")).toString();
    if (!command.isEmpty()) {
        const QString launcher = QDir(installDirectory).absoluteFilePath(command);
        // A folder whose launcher is gone is not reported, even if its build file remains. A
        // product without a command skips this test.
        if (!QFileInfo(launcher).isFile()) {
            qDebug() << "Detected application" << text << "does not contain executable file at" << command;
            return;
        }
    }

    std::optional<QString> uninstaller;
    const QFileInfo uninstallerFile(installDirectory + QStringLiteral("/bin/Uninstall.exe"));
    // A missing uninstaller does not drop the item; it only leaves the value unset, with a warning
    // on Windows.
    if (uninstallerFile.exists())
        uninstaller = uninstallerFile.canonicalFilePath();
    else if (OS::isWindows)
        qWarning().nospace() << "Detected application without bin/Uninstall.exe at" << installDirectory;

    const LocalFeedItem item
        = LocalFeedItem::detectedApplicationInCanonicalFolder(entry, installDirectory, CHANNEL_ID_PREFIX + build, uninstaller);
    qInfo() << "Detected " << item << " at " << installDirectory;
    m_detectedItems.append(item);
}
