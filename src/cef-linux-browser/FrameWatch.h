#pragma once

#include <QAbstractNativeEventFilter>

#include <functional>

// Tells when the window manager frames, moves or re-frames a window: the
// window's reparent and configure notices and the changes of its frame
// extents (_NET_FRAME_EXTENTS), as they reach the toolkit's own connection,
// which asks for them on each of its top-level windows. The news comes with
// the event loop, without polling.
class FrameWatch : public QAbstractNativeEventFilter {
public:
    // changed gets the window the notice is about.
    explicit FrameWatch(std::function<void(unsigned long window)> changed);
    ~FrameWatch() override;
    FrameWatch(const FrameWatch&) = delete;
    FrameWatch& operator=(const FrameWatch&) = delete;

    // The server's atom for _NET_FRAME_EXTENTS; the watch reports nothing
    // before it knows it.
    void setExtentsAtom(unsigned long extentsAtom) { m_extentsAtom = extentsAtom; }
    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;

private:
    std::function<void(unsigned long)> m_changed;
    unsigned long m_extentsAtom = 0;
};
