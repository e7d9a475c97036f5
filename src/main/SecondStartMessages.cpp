/*
 * Sorts the messages that later starts forward and passes each one on to the protocol handler, the
 * notification host or the page. A message that matches neither an option nor a known prefix has
 * no effect beyond the debug line.
 */
#include "SecondStartMessages.h"

#include "SingleInstance.h"
#include "foundation/CommandLine.h"
#include "foundation/Constants.h"
#include "foundation/Notifications.h"
#include "foundation/SingleApplicationInstanceController.h"
#include "manager/HalvornProtocolHandler.h"

#include <QDebug>

SecondStartMessages::SecondStartMessages(Notifications* notifications, HalvornProtocolHandler* protocolHandler, CommandLine* commandLine,
    std::function<void(const QString&)> tellPage)
    : m_notifications(notifications)
    , m_protocolHandler(protocolHandler)
    , m_commandLine(commandLine)
    , m_tellPage(std::move(tellPage))
{
}

void SecondStartMessages::handle(const QStringList& messages) const
{
    QStringList described;
    // The whole batch is logged before the first message is acted on.
    for (const QString& message : messages)
        described << SingleApplicationInstanceController::describeMessageForLog(message);
    qDebug() << "onActivation messages: " << described;

    const QString& urlPrefix = OPEN_URL_MESSAGE_PREFIX;
    for (const QString& message : messages) {
        // Options are tested first because they arrive without a prefix; the prefix tests then see
        // only what the command line does not know.
        if (m_commandLine->hasOption(message))
            qInfo() << "Received command line option from second instance:" << message;
        else if (message.startsWith(urlPrefix))
            m_protocolHandler->handle(message.mid(urlPrefix.size()));
        else if (message.startsWith(ACTIVATE_MESSAGE_PREFIX))
            m_notifications->showWindow();
        else if (message.startsWith(NOT_HANDED_OVER_MESSAGE_PREFIX))
            reportNotHandedOver(message.mid(NOT_HANDED_OVER_MESSAGE_PREFIX.size()));
    }
}

void SecondStartMessages::reportNotHandedOver(const QString& length) const
{
    // The length arrives as text from another process. Text that is empty, not a number, too large
    // for an int or negative is ignored: "abc" and "-5" end here, while "70000" is reported.
    bool ok = false;
    const int bytes = length.toInt(&ok);
    if (!ok || bytes < 0)
        return;
    const QString sentence = notHandedOverSentence(bytes);
    qWarning().noquote() << sentence;
    m_notifications->showErrorMessage(sentence);
    if (m_tellPage)
        m_tellPage(sentence);
}
