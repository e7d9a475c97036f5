/*
 * Turns macOS file-open events that carry a URL into messages of the single-instance controller,
 * so that they are handled like the arguments of a second start.
 */
#include "desktop/MacOSURLHandlerListener.h"

#include "foundation/Constants.h"
#include "foundation/SingleApplicationInstanceController.h"

#include <QFileOpenEvent>

MacOSURLHandlerListener::MacOSURLHandlerListener(SingleApplicationInstanceController* controller, QObject* parent)
    : QObject(parent)
    , m_controller(controller)
{
}

bool MacOSURLHandlerListener::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FileOpen) {
        const QUrl url = static_cast<QFileOpenEvent*>(event)->url();
        if (!url.isEmpty()) {
            emit m_controller->messageAvailable({ OPEN_URL_MESSAGE_PREFIX + url.toString() });
            // False lets Qt deliver the event to its receiver as well.
            return false;
        }
    }
    return QObject::eventFilter(watched, event);
}
