#include "PageImages.h"
#include "ScreenSession.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRect>

// The first start's consent sheet of the real program, by keys alone: Tab
// and Shift+Tab go round all of its controls (the agreement link, the
// statistics box, "Decline and quit", "Accept") and never leave it; the link
// shows the agreement, and the box ticked by the keyboard is what the
// program saves.

namespace {

// The top of the sheet: the lowest row above the sheet's accent button
// whose middle is still the scrim's dimmed colour over the list.
int sheetTop(const QImage& image)
{
    const QPoint accept = accentButton(image);
    const QColor sheet = image.pixelColor(12, accept.y());
    for (int y = accept.y(); y > 0; --y)
        if (!near(image.pixelColor(12, y), sheet, 10))
            return y + 1;
    return 0;
}

// Whether the image shows the consent sheet: its "Accept" at the bottom is
// the only accent button, the list's "Install" buttons being dimmed under
// the sheet's scrim. The list alone, before the sheet comes up, has its
// first "Install" in the upper half.
bool showsConsentSheet(const QImage& image) { return accentButton(image).y() > image.height() / 2; }

// Starts the program on its first start: the consent sheet, settled, or a
// null image.
QImage startAtConsent(ScreenSession& session, QString* problem)
{
    *problem = session.start();
    if (!problem->isEmpty())
        return QImage();
    const QImage consent = session.settled(showsConsentSheet);
    if (!showsConsentSheet(consent)) {
        *problem = QStringLiteral("no consent sheet\n") + session.program->diagnostics();
        return QImage();
    }
    return consent;
}

} // namespace

TEST(SheetKeys, TabGoesRoundEveryControlOfTheConsentSheetAndTheKeyboardAnswersIt)
{
    ScreenSession session;
    QString problem;
    const QImage consent = startAtConsent(session, &problem);
    ASSERT_FALSE(consent.isNull()) << problem.toStdString();
    const int top = sheetTop(consent);
    ASSERT_GT(top, 100);

    const QString window = QString::number(session.window);
    const auto press = [&](const QString& key) {
        const QImage before = session.image();
        session.xdotool({ QStringLiteral("windowfocus"), QStringLiteral("--sync"), window, QStringLiteral("key"), key });
        // The focus ring moves: the picture changes, then settles.
        return session.settled([&](const QImage& image) { return !differingArea(before, image, top).isEmpty(); }, 20000);
    };

    // Eight Tabs from "Accept", which the sheet starts on: four places, then
    // the same four again, each one a control inside the sheet.
    QList<QImage> round;
    for (int i = 0; i < 8; ++i)
        round << press(QStringLiteral("Tab"));
    for (int i = 0; i < 8; ++i)
        round[i].save(QStringLiteral("consent-tab-%1.png").arg(i + 1));
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(differingArea(round[i], round[i + 4], top).isEmpty()) << "the round is not four controls long";
        // Whatever changes above the sheet is not the focus: nothing there takes it.
        EXPECT_FALSE(differingArea(round[i], round[(i + 1) % 4], top).isEmpty()) << "the focus left the sheet";
        for (int j = i + 1; j < 4; ++j)
            EXPECT_FALSE(differingArea(round[i], round[j], top).isEmpty()) << j << ": the same focus twice in one round";
    }
    // Shift+Tab goes the same way back.
    EXPECT_TRUE(differingArea(press(QStringLiteral("shift+Tab")), round[2], top).isEmpty());
    EXPECT_TRUE(differingArea(press(QStringLiteral("shift+Tab")), round[1], top).isEmpty());

    // On the statistics box (the second stop), Space ticks it; two Tabs on,
    // Return on "Accept" answers the sheet with the box ticked.
    press(QStringLiteral("space"));
    press(QStringLiteral("Tab"));
    press(QStringLiteral("Tab"));
    session.xdotool({ QStringLiteral("windowfocus"), QStringLiteral("--sync"), window, QStringLiteral("key"), QStringLiteral("Return") });
    ASSERT_TRUE(session.program->waitForLog(QStringLiteral("Privacy Policy accepted"), 60000))
        << session.program->diagnostics().toStdString();
    const auto statisticsAllowed = [&] {
        QFile file(session.settingsPath());
        return file.open(QIODevice::ReadOnly)
            && QJsonDocument::fromJson(file.readAll())
                   .object()
                   .value(QStringLiteral("statistics"))
                   .toObject()
                   .value(QStringLiteral("allow"))
                   .toBool();
    };
    EXPECT_TRUE(waitUntil(statisticsAllowed, 30000));
}

// The link of the sheet, reached by Tab, shows the agreement in the sheet
// with the focus on its text (not on Accept, where a second Return would
// accept it); the frame is a stop of the sheet's round, and Shift+Tab from
// inside it goes round to the sheet's last control, never behind the sheet.
TEST(SheetKeys, TheConsentSheetsLinkShowsTheAgreementByTheKeyboard)
{
    ScreenSession session;
    QString problem;
    const QImage consent = startAtConsent(session, &problem);
    ASSERT_FALSE(consent.isNull()) << problem.toStdString();

    // From "Accept", Tab goes round to the first control: the link.
    const QString window = QString::number(session.window);
    session.press({ QStringLiteral("Tab"), QStringLiteral("Return") });
    // The agreement's frame makes the sheet taller: its top moves up.
    const int before = sheetTop(consent);
    const QImage agreement = session.settled([&](const QImage& image) { return sheetTop(image) < before - 60; }, 60000);
    ASSERT_LT(sheetTop(agreement), before - 60) << "the agreement did not show";
    EXPECT_FALSE(session.program->log().contains(QStringLiteral("Privacy Policy accepted")));

    // The list under the scrim starts below the header; a focus that went
    // behind the sheet would scroll it or ring one of its buttons.
    const int listTop = 90;
    const auto press = [&](const QString& key, const QImage& before) {
        session.xdotool({ QStringLiteral("windowfocus"), QStringLiteral("--sync"), window, QStringLiteral("key"), key });
        return session.settled([&](const QImage& image) { return !differingArea(before, image, listTop).isEmpty(); }, 20000);
    };
    // The focus is on the agreement's text: Shift+Tab from inside it moves
    // the ring from the frame round to Accept, and Tab from there brings it
    // back to the frame, the sheet's first stop.
    const int accept = accentButton(agreement).y();
    const QImage onAccept = press(QStringLiteral("shift+Tab"), agreement);
    const QRect moved = differingArea(agreement, onAccept, listTop);
    ASSERT_FALSE(moved.isEmpty()) << "Shift+Tab moved no focus";
    EXPECT_LT(moved.top(), accept - 60) << "no ring left the frame: " << onAccept.save(QStringLiteral("consent-frame-back.png"));
    EXPECT_GT(moved.bottom(), accept) << "the ring did not go round to Accept: " << onAccept.save(QStringLiteral("consent-frame-back.png"));
    const QImage onFrame = press(QStringLiteral("Tab"), onAccept);
    EXPECT_TRUE(differingArea(agreement, onFrame, listTop).isEmpty())
        << "Tab from Accept did not go round to the frame: " << onFrame.save(QStringLiteral("consent-frame.png"));
    EXPECT_FALSE(session.program->log().contains(QStringLiteral("Privacy Policy accepted")));
    EXPECT_FALSE(session.program->waitForExit(0));
}
