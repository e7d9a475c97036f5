#pragma once

#include <QJsonObject>
#include <QString>

// One element of an IDE's "config" array: where the tool keeps its
// configuration directories and its recent-projects list.
class OstrandConfiguration {
public:
    explicit OstrandConfiguration(const QJsonObject& object = QJsonObject());

    // Name pattern of the configuration directories, "*" as wildcard.
    QString getConfigDirectoryPattern() const;
    QString getRecentProjectsFilename() const;
    bool getShowSingleProject() const;
    QJsonObject toJson() const;

private:
    QJsonObject m_object;
};
