/*
 * Keeps a hidden child widget whose own children are the recent announcements, and tells the
 * accessibility layer of each new one.
 */
#include "WindowAnnouncements.h"

#include "Announcement.h"

#include <QAccessible>

WindowAnnouncements::WindowAnnouncements(QWidget* window)
    : QWidget(window)
{
    setObjectName(QStringLiteral("announcements"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // An explicit hide keeps the widget hidden when its parent is shown.
    hide();
}

void WindowAnnouncements::announce(const QString& text)
{
    const QString spoken = text.simplified();
    if (spoken.isEmpty())
        return;
    const QList<Announcement*> said = findChildren<Announcement*>(QString(), Qt::FindDirectChildrenOnly);
    // Children are listed oldest first. With eight present, only the first goes, leaving room for
    // the new one; with seven, none does.
    for (int i = 0; i <= said.size() - KEPT; ++i)
        delete said.at(i);
    auto* announcement = new Announcement(spoken, this);
    QAccessibleEvent created(announcement, QAccessible::ObjectCreated);
    QAccessible::updateAccessibility(&created);
    QAccessibleEvent shown(announcement, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}
