/*
 * Holds the start-up URLs until two events, arriving in either order, have both been reported,
 * then passes them on as one batch of prefixed messages.
 */
#include "FirstStartUrls.h"

#include "SecondStartMessages.h"
#include "foundation/Constants.h"

#include <QDebug>

FirstStartUrls::FirstStartUrls(const QStringList& urls, const SecondStartMessages* messages, QObject* parent)
    : QObject(parent)
    , m_urls(urls)
    , m_messages(messages)
{
}

void FirstStartUrls::consentGiven()
{
    m_consentGiven = true;
    handleWhenReady();
}

void FirstStartUrls::modelReady()
{
    m_modelReady = true;
    handleWhenReady();
}

void FirstStartUrls::handleWhenReady()
{
    // Whichever of the two calls comes second gets past this check; later calls stop here because
    // the list is empty.
    if (!m_consentGiven || !m_modelReady || m_urls.isEmpty())
        return;
    QStringList messages;
    for (const QString& url : qAsConst(m_urls))
        messages << OPEN_URL_MESSAGE_PREFIX + url;
    // Once: the list is gone before anything it sets off runs.
    m_urls.clear();
    qInfo() << "Handling the URLs the program was started with";
    m_messages->handle(messages);
}
