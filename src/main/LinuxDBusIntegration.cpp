/*
 * Turns the program's messages, update count and progress into session bus traffic. Message calls
 * hop to this object's own thread, where the texts join a queue that is sent one call at a time,
 * because each call needs the id from the previous answer. Count and progress changes arrive over
 * queued connections and leave as launcher signals that expect no answer. The queue, the last id
 * and the in-flight flag have no lock, so they must be touched on that one thread only.
 */
#include "LinuxDBusIntegration.h"

#include "MainWindow.h"
#include "OwnThreadCall.h"
#include "TrayIcon.h"
#include "desktop/OSLinksLinux.h"
#include "foundation/ProgressManager.h"
#include "manager/ToolManagement.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>

namespace {

const QString NOTIFICATIONS_SERVICE = QStringLiteral("org.freedesktop.Notifications");
const QString NOTIFICATIONS_PATH = QStringLiteral("/org/freedesktop/Notifications");
const QString LAUNCHER_ENTRY_INTERFACE = QStringLiteral("com.canonical.Unity.LauncherEntry");
const QString LAUNCHER_APPLICATION_URI = QStringLiteral("application://halvorn-ambrel.desktop");
constexpr int NOTIFICATION_EXPIRE_MS = 1000;

// The progress manager writes sizes as 64-bit numbers; a member that is
// missing, fractional or beyond what a double holds exactly reads as 0.
qint64 readCount(const QJsonObject& progress, const QString& key)
{
    const QJsonValue value = progress.value(key);
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    constexpr double LIMIT = 9007199254740992.0; // 2^53
    // The round trip through an integer finds fractions: 1.5 comes back as 1, differs and gives 0,
    // while 2048.0 comes back equal and is kept.
    if (number != static_cast<double>(static_cast<qint64>(number)) || number > LIMIT || number < -LIMIT)
        return 0;
    return static_cast<qint64>(number);
}

// Notification servers may render the body as markup: a text from outside
// (an address, a tool's or a server's words) shows as the text it is.
QString escapedForBodyMarkup(const QString& text)
{
    QString escaped = text;
    // The ampersand goes first: replaced last, it would escape the ampersands the other two steps
    // insert, and a less-than sign would show as its entity's letters.
    escaped.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    escaped.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    escaped.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return escaped;
}

// The program's icon once the desktop integration has written it, else the
// desktop's own information icon: a notification never names a missing file
// (a run before the agreement is accepted writes nothing).
QString infoIcon()
{
    const QString own = OSLinksLinux::iconFilename();
    return QFileInfo::exists(own) ? own : QStringLiteral("dialog-information");
}

} // namespace

LinuxDBusIntegration::LinuxDBusIntegration(ToolManagement* applicationManager, ProgressManager* progressManager, SettingsMenu* settingsMenu,
    TrayIcon* trayIcon, MainWindow* mainWindow)
    : QObject(mainWindow)
    , m_applicationManager(applicationManager)
    , m_progressManager(progressManager)
    , m_settingsMenu(settingsMenu)
    , m_trayIcon(trayIcon)
    , m_mainWindow(mainWindow)
    , m_bus(QDBusConnection::sessionBus())
{
    // The connection is made only with a manager present, as updateCounter uses the pointer
    // unchecked. Being queued, the slot runs from the event loop and not in the middle of the
    // emitter's work.
    if (m_applicationManager)
        connect(m_applicationManager, &ToolManagement::refreshApplicationsList, this, &LinuxDBusIntegration::updateCounter,
            Qt::QueuedConnection);
    if (m_progressManager)
        connect(m_progressManager, &ProgressManager::progressUpdate, this, &LinuxDBusIntegration::updateProgress, Qt::QueuedConnection);
}

void LinuxDBusIntegration::showInfoMessage(const QString& text)
{
    // The text is captured by value because the call may run after the caller's string is gone.
    runOnOwnThread(this, [this, text] { showNotification(Notifications::getDefaultTitle(), infoIcon(), text); });
}

void LinuxDBusIntegration::showErrorMessage(const QString& text)
{
    runOnOwnThread(this, [this, text] { showNotification(Notifications::getDefaultTitle(), QStringLiteral("error"), text); });
}

void LinuxDBusIntegration::showWindow()
{
    runOnOwnThread(this, [this] {
        if (m_trayIcon)
            m_trayIcon->showWindow();
        else
            m_mainWindow->showWindowAtDefaultLocation();
    });
}

void LinuxDBusIntegration::showNotification(const QString& title, const QString& icon, const QString& body)
{
    // The order matters: sendNextNotification reads these entries by index, 0 for the title, 1 for
    // the icon and 2 for the body.
    m_waitingNotifications.append({ title, icon, body });
    if (!m_notificationOnItsWay)
        sendNextNotification();
}

void LinuxDBusIntegration::sendNextNotification()
{
    // Taking an entry marks a call as in flight; an empty queue clears the mark, so that the next
    // showNotification starts the chain again.
    m_notificationOnItsWay = !m_waitingNotifications.isEmpty();
    if (!m_notificationOnItsWay)
        return;
    const QStringList next = m_waitingNotifications.takeFirst();
    QDBusMessage call
        = QDBusMessage::createMethodCall(NOTIFICATIONS_SERVICE, NOTIFICATIONS_PATH, NOTIFICATIONS_SERVICE, QStringLiteral("Notify"));
    // The order and types follow the Notify signature, with the icon ahead of the title. The id
    // must stay an unsigned 32-bit number; its first value, 0, replaces nothing.
    call << QCoreApplication::applicationName() << m_lastNotificationId << next.at(1) << next.at(0) << escapedForBodyMarkup(next.at(2))
         << QStringList() << QVariantMap() << NOTIFICATION_EXPIRE_MS;
    // The answer names the notification the next one replaces.
    auto* answer = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(answer, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        const QDBusMessage reply = finished->reply();
        // A reply without arguments keeps the old id. A first argument that is not a number
        // converts to 0, and the next notification then replaces none.
        if (!reply.arguments().isEmpty())
            m_lastNotificationId = reply.arguments().first().toUInt();
        finished->deleteLater();
        // This runs after an error reply too, so one failed call does not hold up the rest of the
        // queue.
        sendNextNotification();
    });
}

void LinuxDBusIntegration::sendDBusSignalToLauncherEntry(const QVariantMap& properties)
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/"), LAUNCHER_ENTRY_INTERFACE, QStringLiteral("Update"));
    signal << LAUNCHER_APPLICATION_URI << properties;
    m_bus.send(signal);
}

void LinuxDBusIntegration::updateCounter()
{
    const int count = m_applicationManager->getUpdatesCount();
    // The count is widened because a plain int would travel as a different D-Bus type.
    sendDBusSignalToLauncherEntry({
        { QStringLiteral("count"), QVariant::fromValue(qint64(count)) },
        { QStringLiteral("count-visible"), count > 0 },
    });
}

void LinuxDBusIntegration::updateProgress(const QJsonObject& progress)
{
    const qint64 all = readCount(progress, QStringLiteral("all"));
    const qint64 current = readCount(progress, QStringLiteral("current"));
    const QString type = progress.value(QStringLiteral("type")).toString();
    // A positive total also keeps the division below from dividing by zero. With 50 of 200 the
    // progress is 0.25; with 300 of 200 only the hidden flag is sent.
    const bool valid = all > 0 && all >= current;
    QVariantMap properties { { QStringLiteral("progress-visible"), valid && type == QLatin1String("NORMAL") } };
    if (valid)
        properties.insert(QStringLiteral("progress"), static_cast<double>(current) / static_cast<double>(all));
    sendDBusSignalToLauncherEntry(properties);
}
