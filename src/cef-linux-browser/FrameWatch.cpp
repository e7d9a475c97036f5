#include "FrameWatch.h"

#include <QCoreApplication>

#include <xcb/xcb.h>

FrameWatch::FrameWatch(std::function<void(unsigned long)> changed)
    : m_changed(std::move(changed))
{
    if (QCoreApplication* application = QCoreApplication::instance())
        application->installNativeEventFilter(this);
}

FrameWatch::~FrameWatch()
{
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeNativeEventFilter(this);
}

bool FrameWatch::nativeEventFilter(const QByteArray& eventType, void* message, long* result)
{
    (void)result;
    if (m_extentsAtom == 0 || !m_changed || eventType != "xcb_generic_event_t" || !message)
        return false;
    // The top bit marks an event that a client sent (the window manager's
    // configure notice of a framed window).
    switch (static_cast<const xcb_generic_event_t*>(message)->response_type & 0x7f) {
    case XCB_PROPERTY_NOTIFY: {
        const auto* event = static_cast<const xcb_property_notify_event_t*>(message);
        if (event->atom == m_extentsAtom)
            m_changed(event->window);
        break;
    }
    case XCB_CONFIGURE_NOTIFY:
        m_changed(static_cast<const xcb_configure_notify_event_t*>(message)->window);
        break;
    case XCB_REPARENT_NOTIFY:
        m_changed(static_cast<const xcb_reparent_notify_event_t*>(message)->window);
        break;
    default:
        break;
    }
    // The toolkit handles the event as well.
    return false;
}
