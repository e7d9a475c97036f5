#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>

// One recent project of an installed tool. For now it carries the project's
// own facts; the tools that open it and its version-control remotes join it
// with the projects manager.
class Project {
public:
    Project() = default;
    Project(
        const QString& name, const QString& fullPath, const QString& displayPath, const QString& iconUrl, const QDateTime& lastModified);

    QString getName() const { return name; }
    QString getFullPath() const { return fullPath; }
    QString getDisplayPath() const { return displayPath; }
    QString getIconUrl() const { return iconUrl; }
    QDateTime getLastModified() const { return lastModified; }

private:
    QString name;
    QString fullPath;
    QString displayPath;
    QString iconUrl;
    QDateTime lastModified;
};

Q_DECLARE_METATYPE(Project)
