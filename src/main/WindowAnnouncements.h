#pragma once

#include <QString>
#include <QWidget>

// The page window's own voice for assistive technology. The engine drops the
// events of the page's live regions and alerts, so the page hands what they
// say to the program, which says it here: each text appears as a new
// notification (an Announcement), which a screen reader reads as it
// appears, without the focus moving. The last few stay, for a screen reader
// that reads them late; older ones go.
class WindowAnnouncements : public QWidget {
    Q_OBJECT
public:
    static constexpr int KEPT = 8;

    explicit WindowAnnouncements(QWidget* window);

    // Says the text, its blanks folded; an empty text says nothing.
    void announce(const QString& text);
};
