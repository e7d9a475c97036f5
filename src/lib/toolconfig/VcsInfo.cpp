/*
 * Models one git remote by its URL text and decides when two remotes mean the same repository.
 * Equality compares the stored text, while isSimilar parses both URLs with one shared pattern on
 * each call and compares the parts, using looser rules for the public host than for others.
 */
#include "toolconfig/VcsInfo.h"

#include "foundation/UrlParser.h"

#include <QStringList>

namespace {

// Splits remotes written as URLs and in the scp-like form user@host:path.
const QString REMOTE_URL_PATTERN
    = QStringLiteral(R"re(((?<protocol>\w+)(?:://)){0,1}((?<username>[\w\-\.]+)((?::)(?<password>[^@\s]+)){0,1}(?:@)){0,1})re"
                     R"re((?<host>[^/:\s]+)((?::)(?<port>[0-9]+)){0,1}((?:[:/])(?<path>([^\s/]+/)*([^\s/]+/|[^\s\?/]+)){0,1}){0,1})re"
                     R"re(((?:\?)(?<query>[^\s\?]+)){0,1})re");

QString withTrailingSlash(const QString& path) { return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/'); }

// Expects a path that already went through withTrailingSlash: "team/tool.git/" becomes
// "team/tool/", while "team/tool.git" would come back unchanged.
QString withoutGitSuffix(const QString& path)
{
    static const QString suffix = QStringLiteral(".git/");
    return path.endsWith(suffix) ? path.left(path.size() - suffix.size()) + QLatin1Char('/') : path;
}

// Equal protocols agree even when the list doesn't name them; different ones must both be in it.
bool protocolsAgree(const QString& a, const QString& b, const QStringList& interchangeable)
{
    return a == b || (interchangeable.contains(a) && interchangeable.contains(b));
}

} // namespace

const QString VcsInfo::PUBLIC_GIT_HOST = QStringLiteral("github.com");

VcsInfo::VcsInfo(const QString& remoteUrl)
    : m_vcsType(GIT)
    , m_remoteUrl(remoteUrl)
{
}

QString VcsInfo::vcsTypeToString(VcsType type)
{
    if (type == GIT)
        return QStringLiteral("git");
    return QString();
}

QJsonObject VcsInfo::toJson() const
{
    return QJsonObject {
        { QStringLiteral("name"), vcsTypeToString(m_vcsType) },
        { QStringLiteral("remote_url"), m_remoteUrl },
    };
}

bool VcsInfo::operator==(const VcsInfo& other) const { return m_vcsType == other.m_vcsType && m_remoteUrl == other.m_remoteUrl; }

bool VcsInfo::isSimilar(const VcsInfo& other) const
{
    if (m_vcsType != other.m_vcsType)
        return false;
    const UrlParser a(m_remoteUrl, REMOTE_URL_PATTERN);
    const UrlParser b(other.m_remoteUrl, REMOTE_URL_PATTERN);
    if (a.host() != b.host() || a.port() != b.port())
        return false;
    QString pathA = withTrailingSlash(a.path());
    QString pathB = withTrailingSlash(b.path());
    if (m_vcsType == GIT && a.host() == PUBLIC_GIT_HOST) {
        if (withoutGitSuffix(pathA) != withoutGitSuffix(pathB))
            return false;
        return protocolsAgree(
            a.protocol(), b.protocol(), { QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("ssh"), QString() });
    }
    if (pathA != pathB)
        return false;
    // Elsewhere only a missing protocol stands in for http or https.
    const QString protocolA = a.protocol();
    const QString protocolB = b.protocol();
    if (protocolA == protocolB)
        return true;
    const QStringList web { QStringLiteral("http"), QStringLiteral("https") };
    // On other hosts http against https fails, and so does ssh against a missing protocol; only an
    // empty side paired with http or https passes.
    return (protocolA.isEmpty() && web.contains(protocolB)) || (protocolB.isEmpty() && web.contains(protocolA));
}
