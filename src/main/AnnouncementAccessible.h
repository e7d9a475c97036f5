#pragma once

#include <QAccessibleWidget>

class Announcement;

// What assistive technology sees of an announcement: a notification, named
// by the text said, that shows although nothing of it is drawn.
class AnnouncementAccessible : public QAccessibleWidget {
public:
    explicit AnnouncementAccessible(Announcement* announcement);

    QString text(QAccessible::Text kind) const override;
    QAccessible::State state() const override;

    // Makes this the interface of every announcement; once per process.
    static void installFactory();

private:
    static QAccessibleInterface* create(const QString& className, QObject* object);
};
