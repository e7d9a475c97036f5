#pragma once

#include "ImageMeasures.h"
#include "TestBrowser.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QColor>
#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QString>
#include <QStringList>

class QWidget;

// The native end of the page's requests, as far as the page tests need it:
// every method is recorded and answered with its canned answer ("" when it
// has none).
class PanelQueries : public CefMessageRouterBrowserSide::Handler {
public:
    bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64 queryId, const CefString& request, bool persistent,
        CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) override;

    int readyCount = 0;
    QStringList methods;
    // The requests in full, as compact JSON, in order.
    QStringList requests;
    QHash<QString, QByteArray> answers;
};

// The program's page in the real engine, in one window that every test of
// the executable shares, fed by events as the program sends them and
// answered by PanelQueries.
class PanelEngine : public ::testing::Test {
protected:
    static void SetUpTestSuite();

    // The fixture's page model (tests/page-script/fixtures/model.json).
    static QByteArray fixtureModel();
    static QJsonObject fixtureModelObject();
    static QString compact(const QJsonObject& object);

    // Runs a script in the page that ends by reporting an object of the given kind.
    QJsonObject ask(const QString& kind, const QString& expression);
    // The object a function body returns, computed in the page after the
    // next frame has been drawn.
    QJsonObject inPage(const QString& body);
    // Waits until the function body returns true in the page.
    bool waitInPage(const QString& body, int timeoutMs = 30000);
    void signal(const QString& name, QJsonObject data);
    QStringList rowNames();
    // The engine's input widget of the page window: keys sent to it are real key events.
    static QWidget* inputWidget();
    // The focused element as "action:key:arg" (or its tag name).
    QString focused();
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    // The page's window at 440 x 700, at the given page zoom.
    void showAt(double zoom);
    // Back to the tools of the fixture's model with nothing running, no
    // sheet, and the agreement accepted.
    void resetPanel();
    // The page loaded again: nothing of what earlier tests did is left in it.
    void reloadPanel();
    // The window's image once the page has drawn and stopped changing, with
    // no focus ring.
    QImage settledImage();
    // Saves the image beside the test and compares it with its reference in
    // the engine's theme and scale ("-dark", "-x2");
    // AMBREL_UPDATE_REFERENCES=1 rewrites the reference instead.
    void compareWithReference(QImage image, const QString& name);

    static TestPage* page;
    static PanelQueries* queries;
};

// A 32 x 32 icon of one colour as a data URL.
QString iconDataUrl(QColor colour);
