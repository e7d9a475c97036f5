#pragma once

#include <QDebug>
#include <QJsonObject>
#include <QString>

class LocalFeedItem;
class RemoteFeedItem;

// One tool that can open a project, as the page shows it: its type, title and
// icon id and, for an installed tool, its channel and whether the program
// installed it. The object is all the state there is.
class OpenItem {
public:
    OpenItem() = default;
    // A tool that is not installed; the custom name does not apply to it.
    OpenItem(const RemoteFeedItem& item, const QString& customName);
    // An installed or detected build; a non-empty custom name is its title.
    OpenItem(const LocalFeedItem& item, const QString& customName);

    // {"feed_item": the tool's object}.
    QJsonObject toJson() const;

    bool isInstalled() const;
    bool isDetected() const;
    QString getTitle() const;
    QString getApplicationType() const;
    QString getChannelId() const;

    bool operator==(const OpenItem& other) const { return m_object == other.m_object; }
    bool operator!=(const OpenItem& other) const { return !(*this == other); }

    // Installed before not installed, installed by the program before
    // detected, then by title.
    static bool compare(const OpenItem& a, const OpenItem& b);

private:
    QJsonObject m_object;
};

QDebug operator<<(QDebug debug, const OpenItem& item);
