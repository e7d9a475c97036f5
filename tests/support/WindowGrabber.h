#pragma once

#include <QByteArray>
#include <QImage>
#include <QRect>

#include <memory>

struct _XDisplay;
struct _XImage;

// Takes a window's pixels from the X server of one connection. Tests grab
// the whole window many times a second while they wait for a screen: the
// server writes the pixels into memory shared with this process (MIT-SHM)
// rather than through the socket into a fresh buffer, and a grab that finds
// the same pixels as the previous one hands back the previous image instead
// of converting them again. Falls back to a plain request where the server
// shares no memory.
class WindowGrabber {
public:
    explicit WindowGrabber(_XDisplay* connection);
    // Leaves the server's side of the shared memory to the connection's end.
    ~WindowGrabber();
    WindowGrabber(const WindowGrabber&) = delete;
    WindowGrabber& operator=(const WindowGrabber&) = delete;

    // The pixels of one area of the window (all of it for a null rectangle);
    // a null image when the window is not viewable or went away meanwhile.
    QImage grab(unsigned long window, const QRect& area);

private:
    class SharedSegment;
    QImage imageOf(_XImage* pixels, unsigned long window, const QRect& part);

    _XDisplay* m_connection;
    std::unique_ptr<SharedSegment> m_segment;
    bool m_sharing;
    // The previous grab's pixels as the server wrote them, and its image.
    QByteArray m_previousPixels;
    unsigned long m_previousWindow = 0;
    QRect m_previousPart;
    QImage m_previousImage;
};
