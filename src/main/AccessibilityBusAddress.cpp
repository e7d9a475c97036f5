/*
 * Reads the accessibility bus address from the root window and tests it by really connecting to
 * the sockets it names. Every doubt counts in favour of the address: it is deleted only when each
 * of its entries is known to lead nowhere.
 */
#include "AccessibilityBusAddress.h"

#include <QByteArray>
#include <QStringList>
#include <QUrl>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const char ADDRESS_PROPERTY[] = "AT_SPI_BUS";

// Unknown covers whatever the connection attempt cannot settle, and is treated like Listens by
// mayListen.
enum class Reach { Listens, Nothing, Unknown };

// Connects to a local socket: a path, or a name in the abstract namespace.
Reach reachLocal(const QByteArray& name, bool abstract)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    // The name must leave room for a zero byte, at the end of a path or in front of an abstract
    // name. One that does not fit cannot be tested.
    if (name.isEmpty() || size_t(name.size()) + offset >= sizeof(address.sun_path))
        return Reach::Unknown;
    std::memcpy(address.sun_path + offset, name.constData(), size_t(name.size()));
    // A path counts its closing zero, an abstract name must not, as each counted byte belongs to
    // the name. With sun_path at offset 2, six characters give 2 + 0 + 6 + 1 = 9 as a path and 2 +
    // 1 + 6 + 0 = 9 as an abstract name.
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + size_t(name.size()) + (abstract ? 0 : 1));
    const int socketFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socketFd < 0)
        return Reach::Unknown;
    const int connected = ::connect(socketFd, reinterpret_cast<const sockaddr*>(&address), length);
    // Kept at once, because close may change errno.
    const int error = errno;
    ::close(socketFd);
    if (connected == 0)
        return Reach::Listens;
    // No such socket, or nobody accepting on it. Other errors, such as a refused permission, prove
    // nothing about the bus.
    return error == ENOENT || error == ECONNREFUSED ? Reach::Nothing : Reach::Unknown;
}

// One entry of an address: "unix:path=/tmp/dbus-X,guid=…" (values escaped as %XX).
Reach reachEntry(const QString& entry)
{
    const int colon = entry.indexOf(QLatin1Char(':'));
    if (colon < 0 || entry.left(colon) != QLatin1String("unix"))
        return Reach::Unknown;
    for (const QString& pair : entry.mid(colon + 1).split(QLatin1Char(','))) {
        const int equals = pair.indexOf(QLatin1Char('='));
        const QString key = pair.left(equals);
        const QByteArray value = QByteArray::fromPercentEncoding(pair.mid(equals + 1).toUtf8());
        // The first path or abstract key decides; keys such as guid are passed over.
        if (equals > 0 && key == QLatin1String("path"))
            return reachLocal(value, false);
        if (equals > 0 && key == QLatin1String("abstract"))
            return reachLocal(value, true);
    }
    return Reach::Unknown;
}

} // namespace

bool AccessibilityBusAddress::mayListen(const QString& address)
{
    // An address of nothing but separators has no entries and names no bus.
    const QStringList entries = address.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (entries.isEmpty())
        return false;
    for (const QString& entry : entries)
        if (reachEntry(entry.trimmed()) != Reach::Nothing)
            return true;
    return false;
}

std::optional<QString> AccessibilityBusAddress::of(_XDisplay* display)
{
    if (!display)
        return std::nullopt;
    // True asks only for an existing atom: if nobody ever named the property, it is not set, and
    // no atom is created by asking.
    const Atom property = XInternAtom(display, ADDRESS_PROPERTY, True);
    if (property == None)
        return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // The length counts units of 32 bits, so at most 4096 bytes are read.
    const int read = XGetWindowProperty(
        display, DefaultRootWindow(display), property, 0, 1024, False, XA_STRING, &type, &format, &items, &remaining, &data);
    std::optional<QString> address;
    if (read == Success && data && type == XA_STRING && format == 8)
        address = QString::fromLatin1(reinterpret_cast<const char*>(data), int(items));
    // Xlib may hand out a buffer even when the type does not match, so it is freed in either case.
    if (data)
        XFree(data);
    return address;
}

std::optional<QString> AccessibilityBusAddress::removeIfStale(_XDisplay* display)
{
    const std::optional<QString> address = of(display);
    if (!address || mayListen(*address))
        return std::nullopt;
    XDeleteProperty(display, DefaultRootWindow(display), XInternAtom(display, ADDRESS_PROPERTY, False));
    // Waits until the server has handled the deletion, so that a client connecting afterwards no
    // longer finds the address.
    XSync(display, False);
    return address;
}
