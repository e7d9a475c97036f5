/*
 * Gives Announcement widgets an accessible interface, which Qt obtains through a factory
 * registered with the first announcement.
 */
#include "AnnouncementAccessible.h"

#include "Announcement.h"

AnnouncementAccessible::AnnouncementAccessible(Announcement* announcement)
    : QAccessibleWidget(announcement, QAccessible::Notification)
{
}

QString AnnouncementAccessible::text(QAccessible::Text kind) const
{
    return kind == QAccessible::Name ? static_cast<Announcement*>(widget())->text() : QString();
}

QAccessible::State AnnouncementAccessible::state() const
{
    // The widget is hidden, so the inherited state calls it invisible; a screen reader could then
    // pass over it.
    QAccessible::State state = QAccessibleWidget::state();
    state.invisible = false;
    state.offscreen = false;
    state.focusable = false;
    return state;
}

void AnnouncementAccessible::installFactory()
{
    // The static's initializer runs on the first call only, so later announcements do not register
    // the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(&AnnouncementAccessible::create);
        return true;
    }();
    (void)installed;
}

QAccessibleInterface* AnnouncementAccessible::create(const QString& className, QObject* object)
{
    // Qt asks for other classes too; null leaves those to other factories.
    if (className != QLatin1String("Announcement"))
        return nullptr;
    auto* announcement = qobject_cast<Announcement*>(object);
    return announcement ? new AnnouncementAccessible(announcement) : nullptr;
}
