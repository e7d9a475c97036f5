#include "AccessibilityBusAddress.h"

#include "support/PrivateDesktop.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QTemporaryDir>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// The display's address of an accessibility bus is taken off only when no
// bus can listen there: a screen reader's launcher that ended left it, and
// the toolkit would join that dead bus and never the live one.

namespace {

// A local stream socket at a path or an abstract name, listening or only bound.
class LocalSocket {
public:
    LocalSocket(const QByteArray& name, bool abstract, bool listening)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const size_t offset = abstract ? 1 : 0;
        std::memcpy(address.sun_path + offset, name.constData(), size_t(name.size()));
        const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + size_t(name.size()) + (abstract ? 0 : 1));
        m_ok = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && (!listening || ::listen(m_fd, 4) == 0);
        // A bound socket that was closed leaves its file and nobody accepting.
        if (!listening) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~LocalSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    LocalSocket(const LocalSocket&) = delete;
    LocalSocket& operator=(const LocalSocket&) = delete;
    bool ok() const { return m_ok; }

private:
    int m_fd = -1;
    bool m_ok = false;
};

} // namespace

TEST(AccessibilityBusAddress, OnlyAnAddressWhereNothingCanListenIsDead)
{
    QTemporaryDir folder;
    const QByteArray live = folder.filePath(QStringLiteral("live-bus")).toUtf8();
    const QByteArray closed = folder.filePath(QStringLiteral("closed-bus")).toUtf8();
    const QByteArray abstractName = "ambrel-test-" + QByteArray::number(qint64(::getpid()));
    LocalSocket listening(live, false, true);
    LocalSocket bound(closed, false, false);
    LocalSocket abstractListening(abstractName, true, true);
    ASSERT_TRUE(listening.ok() && bound.ok() && abstractListening.ok());

    const QString livePath = QString::fromUtf8(live);
    const QString closedPath = QString::fromUtf8(closed);
    const struct {
        QString address;
        bool mayListen;
    } cases[] = {
        { QStringLiteral("unix:path=") + livePath + QStringLiteral(",guid=0123"), true },
        { QStringLiteral("unix:path=") + folder.filePath(QStringLiteral("no-bus")), false },
        // A socket file left behind that nobody accepts on.
        { QStringLiteral("unix:path=") + closedPath, false },
        { QStringLiteral("unix:abstract=") + QString::fromUtf8(abstractName), true },
        { QStringLiteral("unix:abstract=") + QString::fromUtf8(abstractName) + QStringLiteral("-gone"), false },
        // Escaped bytes in the value, as D-Bus addresses may carry them.
        { QStringLiteral("unix:path=") + QString(livePath).replace(QLatin1Char('-'), QStringLiteral("%2d")), true },
        // One live entry of several is enough.
        { QStringLiteral("unix:path=") + closedPath + QStringLiteral(";unix:path=") + QString::fromUtf8(live), true },
        // What cannot be judged from here stays.
        { QStringLiteral("tcp:host=127.0.0.1,port=1"), true },
        { QStringLiteral("unix:tmpdir=/tmp"), true },
        { QString(), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(AccessibilityBusAddress::mayListen(c.address), c.mayListen) << c.address.toStdString();
}

TEST(AccessibilityBusAddress, ADeadAddressGoesFromTheDisplayAndALiveOneStays)
{
    PrivateDesktop desktop;
    ASSERT_TRUE(desktop.start(false));
    Display* display = desktop.connection();
    ASSERT_NE(display, nullptr);
    const auto setAddress = [display](const QByteArray& address) {
        const Atom property = XInternAtom(display, "AT_SPI_BUS", False);
        XChangeProperty(display, DefaultRootWindow(display), property, XA_STRING, 8, PropModeReplace,
            reinterpret_cast<const unsigned char*>(address.constData()), address.size());
        XSync(display, False);
    };
    EXPECT_EQ(AccessibilityBusAddress::removeIfStale(display), std::nullopt);

    QTemporaryDir folder;
    const QByteArray live = folder.filePath(QStringLiteral("bus")).toUtf8();
    LocalSocket listening(live, false, true);
    ASSERT_TRUE(listening.ok());
    setAddress("unix:path=" + live + ",guid=0123");
    EXPECT_EQ(AccessibilityBusAddress::removeIfStale(display), std::nullopt);
    EXPECT_EQ(AccessibilityBusAddress::of(display), QString::fromUtf8("unix:path=" + live + ",guid=0123"));

    const QByteArray dead = "unix:path=" + folder.filePath(QStringLiteral("gone")).toUtf8() + ",guid=0123";
    setAddress(dead);
    EXPECT_EQ(AccessibilityBusAddress::removeIfStale(display), QString::fromUtf8(dead));
    EXPECT_EQ(AccessibilityBusAddress::of(display), std::nullopt);
}
