#include "SecondStartMessages.h"

#include "foundation/CommandLine.h"
#include "foundation/Constants.h"
#include "foundation/Notifications.h"
#include "foundation/SingleApplicationInstanceController.h"
#include "manager/HalvornProtocolHandler.h"

#include <QDebug>

SecondStartMessages::SecondStartMessages(Notifications* notifications, HalvornProtocolHandler* protocolHandler, CommandLine* commandLine)
    : m_notifications(notifications)
    , m_protocolHandler(protocolHandler)
    , m_commandLine(commandLine)
{
}

void SecondStartMessages::handle(const QStringList& messages) const
{
    QStringList described;
    for (const QString& message : messages)
        described << SingleApplicationInstanceController::describeMessageForLog(message);
    qDebug() << "onActivation messages: " << described;

    const QString& urlPrefix = OPEN_URL_MESSAGE_PREFIX;
    for (const QString& message : messages) {
        if (m_commandLine->hasOption(message))
            qInfo() << "Received command line option from second instance:" << message;
        else if (message.startsWith(urlPrefix))
            m_protocolHandler->handle(message.mid(urlPrefix.size()));
        else if (message.startsWith(ACTIVATE_MESSAGE_PREFIX))
            m_notifications->showWindow();
    }
}
