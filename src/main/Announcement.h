#pragma once

#include <QString>
#include <QWidget>

// One thing the page window said to assistive technology: a notification
// named by its text, which never changes, so that a screen reader reading it
// late still reads what was said. It is never drawn and never takes the focus.
class Announcement : public QWidget {
    Q_OBJECT
public:
    Announcement(const QString& text, QWidget* parent);
    QString text() const { return m_text; }

private:
    const QString m_text;
};
