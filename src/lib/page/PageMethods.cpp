/*
 * Joins the five topic lists into one hash from name to handler, and answers two yes-or-no
 * questions about a method from fixed lists of names. Those lists are kept apart from the table,
 * so a method renamed in its topic has to be renamed here too.
 */
#include "page/PageMethods.h"

#include <QStringList>

const QHash<QString, PageMethods::Handler>& PageMethods::table()
{
    // Built on the first call, once even if several threads arrive together, and only read
    // afterwards.
    static const QHash<QString, Handler> handlers = [] {
        QHash<QString, Handler> all;
        for (const QVector<Entry>& topic : { desktopMethods(), programMethods(), accountMethods(), projectMethods(), toolMethods() }) {
            for (const Entry& entry : topic) {
                // Checked only in builds with assertions; in others the later topic's handler
                // replaces the earlier one.
                Q_ASSERT_X(!all.contains(QLatin1String(entry.name)), "PageMethods::table", entry.name);
                all.insert(QLatin1String(entry.name), entry.handler);
            }
        }
        return all;
    }();
    return handlers;
}

bool PageMethods::opensOnDesktop(const QString& method)
{
    static const QStringList methods { QStringLiteral("showDirectory"), QStringLiteral("sendFeedback"), QStringLiteral("openLink"),
        QStringLiteral("hvAccountLogin"), QStringLiteral("openUserVmOptionsFile"), QStringLiteral("showLogFile"),
        QStringLiteral("openSystemProxySettings"), QStringLiteral("openEventLog") };
    return methods.contains(method);
}

bool PageMethods::allowedBeforeConsent(const QString& method)
{
    static const QStringList methods { QStringLiteral("config"), QStringLiteral("getSettings"), QStringLiteral("getApplicationStatuses"),
        QStringLiteral("getSelfUpdateStatus"), QStringLiteral("getFileManagerName"), QStringLiteral("getHomeFolder"),
        QStringLiteral("getUserAgreement"), QStringLiteral("hvPrivacyPolicyAccepted"), QStringLiteral("hideWindow"),
        QStringLiteral("quitApplication"), QStringLiteral("stopAction"), QStringLiteral("announce") };
    // The match is exact and case-sensitive, so an unlisted or unknown name gives false.
    return methods.contains(method);
}
