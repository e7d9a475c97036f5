/*
 * Keeps one element's JSON object and reads its members anew on each call, so construction checks
 * nothing and toJson gives back the whole object, keys unknown here included.
 */
#include "feeds/OstrandConfiguration.h"

#include "feeds/FeedJson.h"

OstrandConfiguration::OstrandConfiguration(const QJsonObject& object)
    : m_object(object)
{
}

QString OstrandConfiguration::getConfigDirectoryPattern() const { return FeedJson::readString(m_object, QStringLiteral("directory")); }

QString OstrandConfiguration::getRecentProjectsFilename() const
{
    return FeedJson::readString(m_object, QStringLiteral("recent_projects_filename"));
}

bool OstrandConfiguration::getShowSingleProject() const
{
    // True is passed as the fallback value.
    return FeedJson::readBool(m_object, QStringLiteral("show_single_project"), true);
}

QJsonObject OstrandConfiguration::toJson() const { return m_object; }
