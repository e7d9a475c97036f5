/*
 * Runs the desktop's accessibility bus launcher as a child process on a given session bus and
 * display, and talks to it through one dbus-send process for each request. Failures are handed
 * back as text for a test to print, with an empty string for success. The status can be set or
 * read once start() has seen the launcher answer, and the destructor ends the launcher.
 */
#include "AccessibilityBus.h"

#include "support/TestSupport.h"

#include <QProcessEnvironment>

namespace {
const char LAUNCHER[] = "/usr/libexec/at-spi-bus-launcher";
}

AccessibilityBus::AccessibilityBus(const QString& sessionBus, const QString& display)
    : m_sessionBus(sessionBus)
    , m_display(display)
{
}

AccessibilityBus::~AccessibilityBus()
{
    // The launcher stops its bus and registry as it ends.
    m_launcher.terminate();
    // SIGTERM lets the launcher clean up; SIGKILL would not, so it comes only after ten seconds.
    // The second wait lets the killed process be reaped before m_launcher is destroyed.
    if (!m_launcher.waitForFinished(10000)) {
        m_launcher.kill();
        m_launcher.waitForFinished(5000);
    }
}

QString AccessibilityBus::start(bool screenReader)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_sessionBus);
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    // The desktop's accessibility settings stay the session's own, read
    // from the schemas installed on the machine (the test's data folders
    // are private and empty).
    environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
    environment.insert(QStringLiteral("XDG_DATA_DIRS"), QStringLiteral("/usr/local/share:/usr/share"));
    m_launcher.setProcessEnvironment(environment);
    m_launcher.setProcessChannelMode(QProcess::MergedChannels);
    m_launcher.start(QString::fromLatin1(LAUNCHER),
        { QStringLiteral("--launch-immediately"), QStringLiteral("--a11y=%1").arg(screenReader ? 1 : 0),
            QStringLiteral("--screen-reader=%1").arg(screenReader ? 1 : 0) });
    if (!m_launcher.waitForStarted())
        return QStringLiteral("the accessibility bus launcher did not start: ") + m_launcher.errorString();
    QString problem;
    // A running process may not own its bus name yet, so GetAddress is repeated until one call
    // succeeds. The address in the reply is not kept; problem holds the last failure for the
    // message below.
    const bool answered = waitUntilPaced(
        [&] {
            problem = call(
                { QStringLiteral("--dest=org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus.GetAddress") });
            return problem.isEmpty();
        },
        60000, 200);
    return answered ? QString() : QStringLiteral("no accessibility bus: ") + problem + QString::fromUtf8(m_launcher.readAll());
}

QString AccessibilityBus::turnScreenReaderOn()
{
    return call({ QStringLiteral("--dest=org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
        QStringLiteral("org.freedesktop.DBus.Properties.Set"), QStringLiteral("string:org.a11y.Status"),
        QStringLiteral("string:ScreenReaderEnabled"), QStringLiteral("variant:boolean:true") });
}

bool AccessibilityBus::screenReaderOn()
{
    QString output;
    const QString problem = call(
        { QStringLiteral("--dest=org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), QStringLiteral("org.freedesktop.DBus.Properties.Get"),
            QStringLiteral("string:org.a11y.Status"), QStringLiteral("string:ScreenReaderEnabled") },
        &output);
    // A failed call gives false too, so false alone does not prove that the reader is off.
    return problem.isEmpty() && output.contains(QLatin1String("boolean true"));
}

QString AccessibilityBus::call(const QStringList& arguments, QString* output)
{
    QProcess send;
    send.setProcessChannelMode(QProcess::MergedChannels);
    send.start(
        QStringLiteral("dbus-send"), QStringList { QStringLiteral("--bus=") + m_sessionBus, QStringLiteral("--print-reply") } + arguments);
    // This is also false when dbus-send could not be started; output is then left as it was.
    if (!send.waitForFinished(30000))
        return QStringLiteral("dbus-send did not answer");
    const QString said = QString::fromUtf8(send.readAll());
    if (output)
        *output = said;
    // With merged channels, said includes what dbus-send wrote to stderr, so it serves as the
    // error text.
    return send.exitStatus() == QProcess::NormalExit && send.exitCode() == 0 ? QString() : said;
}
