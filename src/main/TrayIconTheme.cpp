/*
 * Loads the tray pictures from the program's resources and picks animation frames from a counter
 * that may run past the last one.
 */
#include "TrayIconTheme.h"

#include <cstdlib>

namespace {
constexpr int FRAME_COUNT = 9;
constexpr int FRAME_MS = 125;

QString framePath(int step) { return QStringLiteral(":/tray-icon-color-progress-step-%1.png").arg(step); }
} // namespace

// An empty list becomes one frame made of the icon, so the remainder taken later never divides by
// zero.
TrayIconTheme::TrayIconTheme(const QIcon& icon, const QList<Frame>& frames)
    : m_icon(icon)
    , m_frames(frames.isEmpty() ? QList<Frame> { Frame(icon, FRAME_MS) } : frames)
{
}

TrayIconTheme TrayIconTheme::colorTheme()
{
    QList<Frame> frames;
    for (int step = 1; step <= FRAME_COUNT; ++step)
        frames.append(Frame(QIcon(framePath(step)), FRAME_MS));
    return TrayIconTheme(QIcon(framePath(1)), frames);
}

TrayIconTheme::Frame TrayIconTheme::getProgressAnimationFrame(int index) const
{
    // |INT_MIN| does not fit an int; its remainder does.
    const int remainder = index % m_frames.size();
    // With nine frames, index 9 gives frame 0 and index -10 gives frame 1.
    return m_frames.at(std::abs(remainder));
}
