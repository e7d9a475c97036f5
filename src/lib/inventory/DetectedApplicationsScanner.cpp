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

namespace {

QString productCodeOf(const RemoteFeedItem& item)
{
    return item.value(QStringLiteral("ostrand_platform")).toObject().value(QLatin1String("product_code")).toString();
}

// "order_value" of the entry's quality, read the way the feed item reads it.
int qualityOrderOf(const QJsonObject& entry) { return RemoteFeedItem(entry).qualityOrder(); }

// Short words such as "the" or "ide" would make almost any name look like a tool's.
constexpr int MIN_NAME_WORD_LENGTH = 4;

} // namespace

Result<QList<LocalFeedItem>> DetectedApplicationsScanner::start(const QList<RemoteFeedItem>& feed)
{
    learnProducts(feed);
    qDebug() << "All Ostrand product does are: " << m_productsByCode.keys();
    qDebug() << "All Possible names are: " << m_possibleNames;
    scan();
    return valueResult(m_detectedItems);
}

void DetectedApplicationsScanner::learnProducts(const QList<RemoteFeedItem>& feed)
{
    for (const RemoteFeedItem& item : feed) {
        const QString code = productCodeOf(item);
        if (code.isEmpty())
            continue;
        // Each product is described by its most stable entry; among equals the first wins.
        const auto stored = m_productsByCode.constFind(code);
        if (stored != m_productsByCode.constEnd() && !(item.qualityOrder() < qualityOrderOf(stored.value())))
            continue;
        m_productsByCode.insert(code, item.toJson(false));

        const QStringList words = item.getPresentableFullName().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString& word : words) {
            const QString name = word.trimmed().toLower();
            if (name.length() >= MIN_NAME_WORD_LENGTH)
                m_possibleNames.insert(name);
        }
        const QString build = item.getBuild().toLower();
        if (build.length() >= MIN_NAME_WORD_LENGTH)
            m_possibleNames.insert(build);
    }
}

void DetectedApplicationsScanner::scan() { }

bool DetectedApplicationsScanner::canBeOstrandApplicationName(QString name) const
{
    if (name.contains(QLatin1String("Halvorn"), Qt::CaseInsensitive) || name.contains(QLatin1String("Ostrand"), Qt::CaseInsensitive))
        return true;
    name = name.toLower();
    for (const QString& word : m_possibleNames) {
        if (word.length() >= MIN_NAME_WORD_LENGTH && name.contains(word))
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
    if (parts.size() != 2)
        return;
    const QString& code = parts.at(0);
    const QString& build = parts.at(1);
    const auto product = m_productsByCode.constFind(code);
    if (product == m_productsByCode.constEnd()) {
        qWarning() << "Failed to find product by code " << code;
        return;
    }

    QJsonObject entry = product.value();
    QJsonObject package = entry.value(QLatin1String("package")).toObject();
    if (OS::isMac)
        package.insert(QStringLiteral("scan-for-app"), false);
    entry.insert(QStringLiteral("version"), build);
    entry.insert(QStringLiteral("build"), build);
    entry.insert(QStringLiteral("package"), package);

    const QString command = package.value(QLatin1String("command")).toString();
    if (!command.isEmpty()) {
        const QString launcher = QDir(installDirectory).absoluteFilePath(command);
        if (!QFileInfo(launcher).isFile()) {
            qDebug() << "Detected application" << text << "does not contain executable file at" << command;
            return;
        }
    }

    std::optional<QString> uninstaller;
    const QFileInfo uninstallerFile(installDirectory + QStringLiteral("/bin/Uninstall.exe"));
    if (uninstallerFile.exists())
        uninstaller = uninstallerFile.canonicalFilePath();
    else if (OS::isWindows)
        qWarning().nospace() << "Detected application without bin/Uninstall.exe at" << installDirectory;

    const LocalFeedItem item
        = LocalFeedItem::detectedApplicationInCanonicalFolder(entry, installDirectory, CHANNEL_ID_PREFIX + build, uninstaller);
    qInfo() << "Detected " << item << " at " << installDirectory;
    m_detectedItems.append(item);
}
