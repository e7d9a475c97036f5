#include "WindowGrabber.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>

namespace {
// The X server's 24-bit true colour pixels are 32-bit words in this host's
// byte order, the layout of Format_RGB32 less its opaque alpha: whole rows are
// copied then. The pixel-by-pixel path is kept for other layouts only.
QImage toImage(XImage* pixels, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    const bool rgb32 = pixels->bits_per_pixel == 32 && pixels->depth >= 24 && pixels->red_mask == 0xff0000 && pixels->green_mask == 0xff00
        && pixels->blue_mask == 0xff && pixels->byte_order == (Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? LSBFirst : MSBFirst);
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        if (rgb32) {
            const auto* source = reinterpret_cast<const quint32*>(pixels->data + qsizetype(y) * pixels->bytes_per_line);
            for (int x = 0; x < size.width(); ++x)
                row[x] = source[x] | 0xff000000u;
        } else {
            for (int x = 0; x < size.width(); ++x)
                row[x] = static_cast<QRgb>(XGetPixel(pixels, x, y)) | 0xff000000u;
        }
    }
    return image;
}
} // namespace

// One shared memory segment attached to the server, grown when a grab needs
// more. It is marked for removal as soon as both sides hold it, so that the
// system frees it once this process and the server have let go, also when
// the test ends abruptly.
class WindowGrabber::SharedSegment {
public:
    static std::unique_ptr<SharedSegment> attach(Display* x, size_t size)
    {
        std::unique_ptr<SharedSegment> segment(new SharedSegment);
        segment->m_info.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (segment->m_info.shmid < 0)
            return nullptr;
        void* address = shmat(segment->m_info.shmid, nullptr, 0);
        if (address == reinterpret_cast<void*>(-1)) {
            shmctl(segment->m_info.shmid, IPC_RMID, nullptr);
            return nullptr;
        }
        segment->m_info.shmaddr = static_cast<char*>(address);
        segment->m_info.readOnly = False;
        segment->m_size = size;
        const bool attached = XShmAttach(x, &segment->m_info) != 0;
        XSync(x, False);
        shmctl(segment->m_info.shmid, IPC_RMID, nullptr);
        if (!attached)
            return nullptr;
        segment->m_attachedTo = x;
        return segment;
    }
    ~SharedSegment() { shmdt(m_info.shmaddr); }
    SharedSegment(const SharedSegment&) = delete;
    SharedSegment& operator=(const SharedSegment&) = delete;

    // Detaches the server's side while the connection lives on.
    void detach()
    {
        if (m_attachedTo) {
            XShmDetach(m_attachedTo, &m_info);
            XSync(m_attachedTo, False);
            m_attachedTo = nullptr;
        }
    }
    size_t size() const { return m_size; }
    XShmSegmentInfo* info() { return &m_info; }

private:
    SharedSegment() = default;
    XShmSegmentInfo m_info = {};
    size_t m_size = 0;
    Display* m_attachedTo = nullptr;
};

WindowGrabber::WindowGrabber(Display* connection)
    : m_connection(connection)
    , m_sharing(XShmQueryExtension(connection) != 0)
{
}

WindowGrabber::~WindowGrabber() = default;

QImage WindowGrabber::grab(unsigned long window, const QRect& area)
{
    XWindowAttributes attributes = {};
    if (!XGetWindowAttributes(m_connection, window, &attributes) || attributes.map_state != IsViewable)
        return QImage();
    const QRect whole(0, 0, attributes.width, attributes.height);
    const QRect part = area.isNull() ? whole : area.intersected(whole);
    if (part.isEmpty())
        return QImage();
    const auto width = static_cast<unsigned>(part.width());
    const auto height = static_cast<unsigned>(part.height());

    const bool triedSharing = m_sharing;
    if (m_sharing) {
        XShmSegmentInfo info = {};
        XImage* pixels = XShmCreateImage(
            m_connection, attributes.visual, static_cast<unsigned>(attributes.depth), ZPixmap, nullptr, &info, width, height);
        if (pixels) {
            const size_t needed = size_t(pixels->bytes_per_line) * height;
            if (!m_segment || m_segment->size() < needed) {
                if (m_segment)
                    m_segment->detach();
                m_segment = SharedSegment::attach(m_connection, needed);
            }
            QImage image;
            bool taken = false;
            if (m_segment) {
                pixels->data = m_segment->info()->shmaddr;
                pixels->obdata = reinterpret_cast<char*>(m_segment->info());
                taken = XShmGetImage(m_connection, window, pixels, part.x(), part.y(), AllPlanes) != 0;
                if (taken)
                    image = imageOf(pixels, window, part);
            }
            // A shared image's destructor frees only the structure.
            XDestroyImage(pixels);
            if (taken)
                return image;
        }
    }
    // A window that went away fails here too; a plain request that succeeds
    // where the shared one failed means that the server shares nothing with
    // this process: it is asked plainly from now on.
    XImage* pixels = XGetImage(m_connection, window, part.x(), part.y(), width, height, AllPlanes, ZPixmap);
    if (!pixels)
        return QImage();
    if (triedSharing)
        m_sharing = false;
    QImage image = imageOf(pixels, window, part);
    XDestroyImage(pixels);
    return image;
}

QImage WindowGrabber::imageOf(XImage* pixels, unsigned long window, const QRect& part)
{
    const auto size = qsizetype(pixels->bytes_per_line) * part.height();
    if (window == m_previousWindow && part == m_previousPart && m_previousPixels.size() == size
        && std::memcmp(m_previousPixels.constData(), pixels->data, size_t(size)) == 0)
        return m_previousImage;
    m_previousPixels = QByteArray(pixels->data, size);
    m_previousWindow = window;
    m_previousPart = part;
    m_previousImage = toImage(pixels, part.size());
    return m_previousImage;
}
