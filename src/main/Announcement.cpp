/*
 * Sets up the hidden widget that stands for one spoken message.
 */
#include "Announcement.h"

#include "AnnouncementAccessible.h"

Announcement::Announcement(const QString& text, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
{
    // Needed before anything asks for this widget's interface.
    AnnouncementAccessible::installFactory();
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}
