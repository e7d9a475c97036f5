#pragma once

#include <QJsonObject>
#include <QString>

// One version-control remote of a project, as its repository configuration
// names it.
class VcsInfo {
public:
    enum VcsType {
        GIT = 0,
    };

    VcsInfo() = default;
    explicit VcsInfo(const QString& remoteUrl);

    QString getRemoteUrl() const { return m_remoteUrl; }

    // "git" for git, the empty text for anything else.
    static QString vcsTypeToString(VcsType type);
    // {"name": the type's text, "remote_url": the URL}.
    QJsonObject toJson() const;

    // The host whose remotes are matched with relaxed rules: a ".git" suffix
    // is ignored and any two of http, https, ssh and the scp-like form agree.
    static const QString PUBLIC_GIT_HOST;

    // Whether both remotes denote the same repository: same host, port and
    // path, and protocols that reach the same place. User names, passwords
    // and queries never matter.
    bool isSimilar(const VcsInfo& other) const;

    // Same type and the same URL text, case-sensitive.
    bool operator==(const VcsInfo& other) const;
    bool operator!=(const VcsInfo& other) const { return !(*this == other); }

private:
    VcsType m_vcsType = GIT;
    QString m_remoteUrl;
};
