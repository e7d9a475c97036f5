/*
 * Carries out what the page asks for the user's projects: refresh and open go straight to their
 * managers, while marks and default items are written to the settings under the project's full
 * path. Each handler that writes settings takes out that path first and stops if it is empty. The
 * page still gets the ordinary empty answer then, and only the log tells of it.
 */
#include "page/PageMethods.h"

#include "foundation/SettingsManager.h"
#include "manager/ToolManagement.h"
#include "page/PageAnswer.h"
#include "page/PageContext.h"
#include "page/PageRequest.h"
#include "toolconfig/ProjectsManager.h"

#include <QDebug>

// The user's projects: refresh, open, and the marks the user gives them,
// which the settings keep.

namespace {

// The page names a project by its entry of the page model, which holds the
// project's own object under "project"; a bare project object is read as well.
QString fullPath(const QJsonObject& project)
{
    // For {"project": {"full_path": "/src/a"}} the inner object is read. For {"full_path":
    // "/src/a"} the nested value is undefined, so the outer object is read; both give /src/a.
    const QJsonValue nested = project.value(QStringLiteral("project"));
    const QJsonObject source = nested.isObject() ? nested.toObject() : project;
    // A missing member and one that is not a string both end up as an empty string.
    const QString path = source.value(QStringLiteral("full_path")).toString();
    if (path.isEmpty())
        qWarning() << "A project request names no project path; nothing is changed";
    return path;
}

// Sets or clears the project's special mark (markName) as the request's "value" says.
Result<QString> markProject(const PageContext& page, const PageRequest& request, const QString& markName)
{
    const QString path = fullPath(request.object("project"));
    if (path.isEmpty())
        return PageAnswer::done();
    const bool mark = request.flag("value");
    // The lambda holds copies of path, name and flag, so it needs nothing from the request
    // whenever it is run.
    page.settings->updateSettings([path, markName, mark](SelfSettings& settings) { settings.setSpecialProject(path, markName, mark); });
    return PageAnswer::done();
}

Result<QString> refreshProjects(const PageContext& page, const PageRequest&)
{
    page.projects->forcedUpdatePrjects();
    return PageAnswer::done();
}

Result<QString> openProject(const PageContext& page, const PageRequest& request)
{
    // Both objects go on as they were received; unlike the marks, opening does not look for a path
    // here.
    page.tools->openProject(request.object("project"), request.object("item"));
    return PageAnswer::done();
}

Result<QString> markProjectHidden(const PageContext& page, const PageRequest& request)
{
    return markProject(page, request, QStringLiteral("hidden"));
}

Result<QString> markProjectFavorite(const PageContext& page, const PageRequest& request)
{
    return markProject(page, request, QStringLiteral("favorite"));
}

Result<QString> setDefaultOpenItem(const PageContext& page, const PageRequest& request)
{
    const QString path = fullPath(request.object("project"));
    if (path.isEmpty())
        return PageAnswer::done();
    // The ids lie at item.feed_item.id and item.feed_item.channel_id. If feed_item is missing,
    // toObject gives an empty object, and two empty ids are passed to the settings without a
    // warning.
    const QJsonObject feedItem = request.object("item").value(QStringLiteral("feed_item")).toObject();
    const QString applicationId = feedItem.value(QStringLiteral("id")).toString();
    const QString channelId = feedItem.value(QStringLiteral("channel_id")).toString();
    page.settings->updateSettings(
        [path, applicationId, channelId](SelfSettings& settings) { settings.setDefaultOpenItem(path, applicationId, channelId); });
    return PageAnswer::done();
}

Result<QString> removeDefaultOpenItem(const PageContext& page, const PageRequest& request)
{
    const QString path = fullPath(request.object("project"));
    if (path.isEmpty())
        return PageAnswer::done();
    // The path alone selects the entry; an item in the request is ignored.
    page.settings->updateSettings([path](SelfSettings& settings) { settings.removeDefaultOpenItem(path); });
    return PageAnswer::done();
}

} // namespace

QVector<PageMethods::Entry> PageMethods::projectMethods()
{
    // The "projects:" prefix is part of the name that the table is searched by.
    return {
        { "projects:refresh", refreshProjects },
        { "projects:open", openProject },
        { "projects:markHidden", markProjectHidden },
        { "projects:markFavorite", markProjectFavorite },
        { "projects:setDefaultOpenItem", setDefaultOpenItem },
        { "projects:removeDefaultOpenItem", removeDefaultOpenItem },
    };
}
