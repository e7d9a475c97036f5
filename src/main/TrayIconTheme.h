#pragma once

#include <QIcon>
#include <QList>
#include <QPair>

// The tray's images: the icon at rest and the frames of the progress
// animation, each with a duration (kept, though the animation runs on a fixed
// step). A theme always has at least one frame.
class TrayIconTheme {
public:
    using Frame = QPair<QIcon, int>;

    TrayIconTheme(const QIcon& icon, const QList<Frame>& frames);

    // The colour theme from the program's resources: nine frames of 125 ms,
    // the first also being the icon at rest.
    static TrayIconTheme colorTheme();

    QIcon getIcon() const { return m_icon; }
    // The frame at |index| modulo the number of frames.
    Frame getProgressAnimationFrame(int index) const;

private:
    QIcon m_icon;
    QList<Frame> m_frames;
};
