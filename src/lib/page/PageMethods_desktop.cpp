#include "page/PageMethods.h"

#include "account/StatisticsManager.h"
#include "desktop/OSIntegrationManager.h"
#include "foundation/DesktopOpener.h"
#include "foundation/LogText.h"
#include "foundation/OS.h"
#include "foundation/PublisherServices.h"
#include "foundation/SettingsManager.h"
#include "page/PageAnswer.h"
#include "page/PageContext.h"
#include "page/PageRequest.h"

#include <QClipboard>
#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>

// What the page hands to the desktop: folders, links, the log files, the
// clipboard.

namespace {

// Links from the page go to the desktop's URL opener, which also opens local
// files and programs; only web and mail addresses may reach it.
bool isWebOrMailLink(const QString& link)
{
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("mailto"))
        return !url.path().isEmpty();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

// The desktop services need a GUI application; without one the caller takes
// its fallback.
bool openWithDesktopServices(const QUrl& url)
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return false;
    return QDesktopServices::openUrl(url);
}

Result<QString> showLogFile(const PageContext& page, const PageRequest&) { return PageAnswer::after(page.osIntegration->openLogFile()); }

Result<QString> showDirectory(const PageContext&, const PageRequest& request)
{
    // The page only shows folders; a file or anything else would be run or
    // opened by the desktop's opener.
    const QString path = request.text("path");
    const QString expanded = OSIntegrationManager::expandPathPlaceholders(path);
    if (!QDir::isAbsolutePath(expanded) || !QFileInfo(expanded).isDir()) {
        qWarning() << "Not showing" << path << ": not an existing folder";
        return errorResult(QStringLiteral("There is no folder at ") + path);
    }
    return PageAnswer::after(DesktopOpener::open(expanded, DesktopOpener::Kind::Folder));
}

Result<QString> getFileManagerName(const PageContext& page, const PageRequest&)
{
    return PageAnswer::text(page.osIntegration->getFileManagerName());
}

// The page shows paths below the home folder in one short form, "~/…",
// whether the program gave them so or whole.
Result<QString> getHomeFolder(const PageContext&, const PageRequest&) { return PageAnswer::text(QDir::homePath()); }

Result<QString> sendFeedback(const PageContext& page, const PageRequest&)
{
    const QString supportPage = PublisherServices(page.settings->getSettings()).supportPage();
    return PageAnswer::after(DesktopOpener::open(supportPage, DesktopOpener::Kind::WebAddress));
}

Result<QString> openLink(const PageContext&, const PageRequest& request)
{
    const QString link = request.text("link");
    qInfo().noquote() << "Opening" << QLatin1Char('"') + hideUrlQuery(link) + QLatin1Char('"');
    if (!isWebOrMailLink(link)) {
        qWarning().noquote() << "Not opening the link: only http, https and mailto links are opened";
        return errorResult(QStringLiteral("Only web and mail addresses are opened."));
    }
    return PageAnswer::after(DesktopOpener::open(link, DesktopOpener::Kind::WebAddress));
}

Result<QString> openSystemProxySettings(const PageContext& page, const PageRequest&)
{
    return PageAnswer::after(page.osIntegration->openSystemProxySettings());
}

Result<QString> readClipboard(const PageContext&, const PageRequest&)
{
    // Only a GUI application has a clipboard.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        qWarning() << "No clipboard without a GUI application";
        return PageAnswer::done();
    }
    return PageAnswer::text(QGuiApplication::clipboard()->text(QClipboard::Clipboard));
}

Result<QString> openEventLog(const PageContext& page, const PageRequest&)
{
    page.statistics->forcedDumpHVAnalytics(false);
    const QString path = page.statistics->getEventLogPath();
    if (OS::isMac) {
        if (!DesktopOpener::openInTextEditorOnMac(path))
            page.osIntegration->openPath(path);
        return PageAnswer::done();
    }
    const QUrl url = QUrl::fromLocalFile(path);
    if (!openWithDesktopServices(url)) {
        qCritical().noquote() << "QDesktopServices::openUrl returned FALSE for " + hideUrlQuery(url);
        page.osIntegration->openPath(path);
    }
    return PageAnswer::done();
}

} // namespace

QVector<PageMethods::Entry> PageMethods::desktopMethods()
{
    return {
        { "showLogFile", showLogFile },
        { "showDirectory", showDirectory },
        { "getFileManagerName", getFileManagerName },
        { "getHomeFolder", getHomeFolder },
        { "sendFeedback", sendFeedback },
        { "openLink", openLink },
        { "openSystemProxySettings", openSystemProxySettings },
        { "readClipboard", readClipboard },
        { "openEventLog", openEventLog },
    };
}
