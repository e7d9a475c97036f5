// The environment a bench starts the program (or the minimal engine program)
// in: a private desktop and a fresh home of its own.
#pragma once

#include "support/PrivateDesktop.h"

#include "foundation/PublisherServices.h"

#include <QDir>
#include <QProcessEnvironment>
#include <QString>

inline QProcessEnvironment programEnvironment(const PrivateDesktop& desktop, const QString& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), desktop.display());
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    // The program runs where it was built: with no installed copy it would
    // install itself into this home and hand over to that copy.
    QDir().mkpath(home + QStringLiteral("/.local/share/Halvorn/Ambrel/bin"));
    return environment;
}

// Every service address the program reads from its environment, at one
// local server, as scripts/local-publisher.sh sets them: a timed start then
// looks up no outside host (account, statistics and support included).
inline void pointServicesAt(QProcessEnvironment& environment, const QString& server)
{
    for (const char* name : { PublisherServices::DOWNLOAD_SERVER_VARIABLE, PublisherServices::INTERNAL_FEED_SERVER_VARIABLE,
             PublisherServices::SUPPORT_SERVER_VARIABLE, PublisherServices::ACCOUNT_SERVER_VARIABLE,
             PublisherServices::ACCOUNT_CONFIG_SERVER_VARIABLE, PublisherServices::OAUTH_FALLBACK_SERVER_VARIABLE,
             PublisherServices::STATISTICS_CONFIG_SERVER_VARIABLE })
        environment.insert(QString::fromLatin1(name), server);
}
