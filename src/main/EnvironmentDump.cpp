#include "EnvironmentDump.h"

#include "RemoteDebugging.h"
#include "foundation/LogText.h"
#include "foundation/PublisherServices.h"

#include <algorithm>

namespace {

// Words of credential names: even a variable of the shown families whose
// name holds one is masked (an old session cookie in XDG_SESSION_COOKIE).
bool looksLikeCredential(const QString& name)
{
    static const char* const words[] = { "TOKEN", "SECRET", "PASS", "KEY", "AUTH", "CREDENTIAL", "COOKIE" };
    return std::any_of(
        std::begin(words), std::end(words), [&name](const char* word) { return name.contains(QLatin1String(word), Qt::CaseInsensitive); });
}

} // namespace

QStringList EnvironmentDump::entries(const QProcessEnvironment& environment)
{
    QStringList names = environment.keys();
    std::sort(names.begin(), names.end());
    QStringList result;
    for (const QString& name : names)
        result << entry(name, environment.value(name));
    return result;
}

QString EnvironmentDump::entry(const QString& name, const QString& value)
{
    const QString shown = isShownName(name) ? hideUrlQuery(value) : QString::fromLatin1(MASK);
    return name + QLatin1Char('=') + shown;
}

bool EnvironmentDump::isShownName(const QString& name)
{
    // The desktop session, the locale, the search path and the program's own
    // settings that hold no secret (server addresses, switches); the two
    // OpenSSL variables name where certificates are read from.
    static const QStringList names { QStringLiteral("PATH"), QStringLiteral("LANG"), QStringLiteral("DISPLAY"),
        QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("DESKTOP_SESSION"), QStringLiteral("HOME"), QStringLiteral("SHELL"),
        QStringLiteral("SSL_CERT_FILE"), QStringLiteral("SSL_CERT_DIR"), QStringLiteral("AMBREL_VERSION"),
        QString::fromLatin1(RemoteDebugging::REQUEST_VARIABLE), QString::fromLatin1(PublisherServices::DOWNLOAD_SERVER_VARIABLE),
        QString::fromLatin1(PublisherServices::INTERNAL_FEED_SERVER_VARIABLE),
        QString::fromLatin1(PublisherServices::SUPPORT_SERVER_VARIABLE), QString::fromLatin1(PublisherServices::ACCOUNT_SERVER_VARIABLE),
        QString::fromLatin1(PublisherServices::ACCOUNT_CONFIG_SERVER_VARIABLE),
        QString::fromLatin1(PublisherServices::OAUTH_FALLBACK_SERVER_VARIABLE),
        QString::fromLatin1(PublisherServices::STATISTICS_CONFIG_SERVER_VARIABLE) };
    static const QStringList families { QStringLiteral("LC_"), QStringLiteral("XDG_") };
    if (looksLikeCredential(name))
        return false;
    return names.contains(name)
        || std::any_of(families.begin(), families.end(), [&name](const QString& family) { return name.startsWith(family); });
}
