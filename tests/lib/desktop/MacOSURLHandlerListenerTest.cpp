/*
 * Sends events to an object that has the listener installed as its event filter, and checks both
 * ends: the controller reports one message for a file-open event with a URL, and the receiver gets
 * each event sent, so the filter passes them on.
 */
#include "desktop/MacOSURLHandlerListener.h"
#include "foundation/SingleApplicationInstanceController.h"

#include <gtest/gtest.h>

#include <QFileOpenEvent>
#include <QSignalSpy>
#include <QUuid>

namespace {

// Consumes every event that reaches it, so a test sees whether the filter
// let the event through.
class Receiver : public QObject {
public:
    bool event(QEvent* event) override
    {
        received << event->type();
        return true;
    }
    QList<QEvent::Type> received;
};

} // namespace

TEST(MacOSURLHandlerListener, FileOpenEventsWithAURLBecomeOneUrlMessageAndStillArrive)
{
    // A random id keeps this controller apart from another instance on the machine.
    SingleApplicationInstanceController controller(QUuid::createUuid().toString(QUuid::WithoutBraces), nullptr);
    Receiver receiver;
    MacOSURLHandlerListener listener(&controller, nullptr);
    receiver.installEventFilter(&listener);
    QSignalSpy messages(&controller, &SingleApplicationInstanceController::messageAvailable);

    // In the message %20 becomes a space, while %2F and the ampersand stay as they are.
    QFileOpenEvent withUrl(QUrl(QStringLiteral("halvorn://open?tool=demo-ide&path=%2Ftmp%2Fa%20b")));
    QCoreApplication::sendEvent(&receiver, &withUrl);
    // The URL in its default (pretty) string form.
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.at(0).at(0).toStringList(), QStringList { "url halvorn://open?tool=demo-ide&path=%2Ftmp%2Fa b" });

    QFileOpenEvent empty { QUrl() };
    QCoreApplication::sendEvent(&receiver, &empty);
    QEvent other(QEvent::User);
    QCoreApplication::sendEvent(&receiver, &other);
    EXPECT_EQ(messages.size(), 1);
    EXPECT_EQ(receiver.received, QList<QEvent::Type>({ QEvent::FileOpen, QEvent::FileOpen, QEvent::User }));
}
