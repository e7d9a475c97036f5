/*
 * Decides after an uninstall whether the user is asked for feedback: the feed entry must carry
 * texts, and no other managed channel of the same application type may remain. No branch returns
 * an error, so the uninstall is not reported as failed on account of the feedback.
 */
#include "account/UninstallFeedbackHandler.h"

#include "packages/LocalApplications.h"

#include <QDebug>

UninstallFeedbackHandler::UninstallFeedbackHandler(LocalApplications* localApplications, Prompt prompt)
    : m_localApplications(localApplications)
    , m_prompt(std::move(prompt))
{
}

Result<void> UninstallFeedbackHandler::onApplicationUninstalled(const LocalFeedItem& uninstalled)
{
    const QJsonObject feedback = uninstalled.getFeedItem().getUninstallFeedback();
    if (feedback.isEmpty())
        return valueResult();
    const QString type = uninstalled.getApplicationType();
    for (const LocalFeedItem& item : m_localApplications->getLocalInstalledFeed()) {
        // Skipping the uninstalled channel's own id makes the answer the same whether or not the
        // list still holds it.
        if (item.getApplicationType() == type && item.getChannelId() != uninstalled.getChannelId() && !item.isDetected()) {
            qInfo() << "There is other channel with application type" << type;
            return valueResult();
        }
    }
    qInfo() << "Uninstalling the last instance of application type" << type << "Showing the uninstall feedback";
    m_prompt(uninstalled.getFeedItem(), feedback);
    return valueResult();
}
