/*
 * Drives one browser page that the tests share: scripts go in through the page object, and their
 * results come back as reports with a kind and a value. The page's own queries end in a handler
 * that logs them and replies from a table, while events reach the page as process messages to the
 * renderer. The page and the handler are static, so the suite setup has to run before the other
 * helpers, and what one test changes stays for the next unless the panel is reset or reloaded. The
 * image helpers grab the window and compare it with stored pictures within a tolerance.
 */
#include "PanelEngine.h"

#include "SettledImage.h"
#include "TestSupport.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QWidget>

#include <cmath>

namespace {

QString text(const CefString& value) { return QString::fromStdString(value.ToString()); }

// Used twice: as the answer to getSettings and as the event resetPanel sends, so the page gets the
// same settings both ways.
const QByteArray CONSENTED_SETTINGS = R"({"autostart":true,"privacy_policy":{"eua_accepted_version":"1"}})";

} // namespace

TestPage* PanelEngine::page = nullptr;
PanelQueries* PanelEngine::queries = nullptr;

// Returning false passes a query on to the router's other handlers. That happens to bodies that
// are not a JSON object with a method, such as the "report:" strings that ask makes the page send.
bool PanelQueries::OnQuery(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int64, const CefString& request, bool,
    CefRefPtr<CefMessageRouterBrowserSide::Callback> callback)
{
    const QString body = text(request);
    // This request is bare text and not JSON, so it has to be recognised before the parse, which
    // would turn it away.
    if (body == QLatin1String("apiReady")) {
        ++readyCount;
        return true;
    }
    const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8());
    if (!document.isObject() || !document.object().contains(QStringLiteral("method")))
        return false;
    const QString method = document.object().value(QStringLiteral("method")).toString();
    methods << method;
    // Written from the parsed document, so spacing and key order of the page's text do not matter
    // when a test compares requests. Both lists grow together: the same index in each belongs to
    // the same query.
    requests << QString::fromUtf8(document.toJson(QJsonDocument::Compact));
    callback->Success(CefString(answers.value(method).toStdString()));
    return true;
}

// gtest calls this for each suite built on the class; the guard lets later suites go on with the
// page the first one opened.
void PanelEngine::SetUpTestSuite()
{
    if (page)
        return;
    page = new TestPage();
    page->waitReport(QStringLiteral("loaded"), 1);
    queries = new PanelQueries();
    // The answers have to be in the table before the navigation below, because the page asks for
    // them while it starts.
    queries->answers.insert(QStringLiteral("config"), R"({"os":"linux","custom_name_max_length":90,"global_hotkey_available":true})");
    queries->answers.insert(QStringLiteral("getSettings"), CONSENTED_SETTINGS);
    queries->answers.insert(QStringLiteral("getApplicationStatuses"), fixtureModel());
    queries->answers.insert(QStringLiteral("getSelfUpdateStatus"), R"({"updateAvailable":false,"current_version":"1.0"})");
    // The second argument puts this handler in front of those already added, so it sees a query
    // first and has to let go what is not meant for it.
    page->client->router->AddHandler(queries, true);
    page->run(QStringLiteral("location.href = 'qrc://ui/panel/index.html'"));
    // The page asks for what it shows once it is ready; events sent after these answers come after them.
    ASSERT_TRUE(waitUntil([] { return queries->methods.contains(QStringLiteral("getFileManagerName")); }, 90000));
}

// A resource that cannot be opened gives an empty array, and fixtureModelObject then an empty
// object; the failure shows later, as missing rows.
QByteArray PanelEngine::fixtureModel()
{
    QFile file(QStringLiteral(":/panel/model.json"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject PanelEngine::fixtureModelObject() { return QJsonDocument::fromJson(fixtureModel()).object(); }

QString PanelEngine::compact(const QJsonObject& object) { return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)); }

// Counts the reports of this kind before running the script and waits for the next one: with two
// already in, it waits for the third, so an old report is not taken for the answer. The expression
// must evaluate to a promise, since .catch is called on it directly; a rejection comes back as an
// object with "error". The kind stands between single quotes in the script, so it must not contain
// one.
QJsonObject PanelEngine::ask(const QString& kind, const QString& expression)
{
    const int ordinal = page->reportCount(kind) + 1;
    // Both places are filled in one call, so a percent sign with a digit inside the expression is
    // not mistaken for the second place.
    page->run(QStringLiteral("(async () => { const value = await (%1).catch((e) => ({ error: String(e) })); cefQuery({ request: "
                             "'report:' + JSON.stringify({ kind: '%2', value }) }); })()")
                  .arg(expression, kind));
    return page->waitReport(kind, ordinal).value(QStringLiteral("value")).toObject();
}

QJsonObject PanelEngine::inPage(const QString& body)
{
    // A frame callback runs before its frame is painted; the second, nested one therefore runs
    // after the first frame has been drawn.
    return ask(QStringLiteral("in-page"),
        QStringLiteral("new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r((() => { %1 })()))))").arg(body));
}

// The body runs afresh on each poll, so anything it does besides looking, such as the clicks in
// resetPanel, must bear repeating.
bool PanelEngine::waitInPage(const QString& body, int timeoutMs)
{
    return waitUntil(
        [&] { return inPage(QStringLiteral("return { ok: Boolean((() => { %1 })()) };").arg(body)).value("ok").toBool(); }, timeoutMs);
}

// Takes the object by value, so adding the name leaves the caller's copy alone. The message is
// only posted here: a caller has to wait for its effect in the page.
void PanelEngine::signal(const QString& name, QJsonObject data)
{
    data.insert(QStringLiteral("signal"), name);
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(CefString("signal"));
    message->GetArgumentList()->SetString(0, CefString(compact(data).toStdString()));
    page->client->browser->GetMainFrame()->SendProcessMessage(PID_RENDERER, message);
}

QStringList PanelEngine::rowNames()
{
    const QJsonObject rows = ask(QStringLiteral("rows"),
        QStringLiteral("new Promise((r) => setTimeout(() => r({ names: [...document.querySelectorAll('[data-row] .name')].map((e) => "
                       "e.textContent) }), 0))"));
    QStringList names;
    for (const QJsonValue& v : rows.value(QStringLiteral("names")).toArray())
        names << v.toString();
    return names;
}

// Finds the widget by its class name, among visible windows only. The result is null while the
// page's window is hidden, so show it first.
QWidget* PanelEngine::inputWidget()
{
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (!top->isVisible())
            continue;
        for (QWidget* child : top->findChildren<QWidget*>())
            if (QString::fromLatin1(child->metaObject()->className()).contains(QLatin1String("RenderWidgetHostView")))
                return child;
    }
    return nullptr;
}

// A button with the action "menu", the key "k" and no argument gives "menu:k:"; a focused heading
// without data attributes gives "H2::".
QString PanelEngine::focused()
{
    return ask(QStringLiteral("focus"),
        QStringLiteral(
            R"(Promise.resolve({ id: (() => { const e = document.activeElement; return e ? `${e.dataset.action || e.tagName}:${e.dataset.key || ''}:${e.dataset.arg || ''}` : ''; })() }))"))
        .value(QStringLiteral("id"))
        .toString();
}

void PanelEngine::press(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    QWidget* input = inputWidget();
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_NE(input, nullptr);
    QTest::keyClick(input, key, modifiers);
}

void PanelEngine::showAt(double zoom)
{
    page->window->Show();
    QWidget* input = inputWidget();
    ASSERT_NE(input, nullptr);
    input->window()->resize(440, 700);
    input->window()->activateWindow();
    input->setFocus();
    // The engine's zoom levels are powers of 1.2, so the level is the logarithm to that base: zoom
    // 1 gives level 0, zoom 2 about 3.8.
    page->client->browser->GetHost()->SetZoomLevel(std::log(zoom) / std::log(1.2));
    // The page counts in zoomed pixels: at zoom 1.5 the 440 become 293. The check allows one pixel
    // either way for rounding.
    const int width = int(std::lround(440 / zoom));
    const QString ready = QStringLiteral("return Math.abs(innerWidth - %1) <= 1 && innerHeight > 0 && document.hasFocus();").arg(width);
    // Other tests' windows share the display and may take the focus
    // meanwhile: the window asks for it again until the page has it.
    bool shown = false;
    for (int attempt = 0; attempt < 10 && !shown; ++attempt) {
        input->window()->activateWindow();
        input->setFocus();
        shown = waitInPage(ready, 3000);
    }
    ASSERT_TRUE(shown)
        << compact(inPage(QStringLiteral("return { w: innerWidth, h: innerHeight, focus: document.hasFocus() };"))).toStdString();
}

// Sends the resting state as events, then closes what is still open by clicking. The clicking
// script is repeated until its final condition holds, so it may take several rounds: the sheet
// goes in one, and the tools are chosen once it is gone. The four rows it waits for are those of
// the fixture's model, so a change there changes this number.
void PanelEngine::resetPanel()
{
    signal(QStringLiteral("modalActionFinished"), QJsonObject());
    signal(QStringLiteral("settingsChanged"), QJsonDocument::fromJson(CONSENTED_SETTINGS).object());
    signal(QStringLiteral("totalProgress"), QJsonObject { { "type", "HIDDEN" }, { "current", 0 }, { "all", 0 }, { "error", "" } });
    signal(QStringLiteral("refreshApplicationsList"), fixtureModelObject());
    signal(QStringLiteral("onSelfUpdateStatusChange"), QJsonObject { { "updateAvailable", false }, { "current_version", "1.0" } });
    // Every sheet, error and notice closed, no menu open, the tools shown.
    ASSERT_TRUE(waitInPage(QStringLiteral(R"(
        document.querySelector('#region-prompt [data-action="dismiss"]')?.click();
        for (const action of ['dismiss-row-error', 'dismiss-refresh-error', 'dismiss-notice'])
            document.querySelectorAll(`[data-action="${action}"]`).forEach((b) => b.click());
        if (document.querySelector('.menu')) document.body.click();
        if (!document.querySelector('#region-prompt .sheet') && !document.querySelector('#panel-tools [data-list="local"]'))
            document.querySelector('[data-action="screen"][data-arg="tools"]')?.click();
        return !document.querySelector('#region-prompt .sheet') && !document.querySelector('.menu') && !document.querySelector('.notice, [role="alert"]')
            && !!document.querySelector('#panel-tools [data-list="local"]') && document.querySelectorAll('[data-row]').length === 4;)")))
        << compact(inPage(QStringLiteral("return { html: document.body.innerHTML.slice(0, 3000) };"))).toStdString();
    showAt(1.0);
    // Cleared last, so that queries caused by the reset itself do not count for the test that
    // follows. readyCount is left as it is.
    queries->methods.clear();
    queries->requests.clear();
}

void PanelEngine::reloadPanel()
{
    // The log still holds getFileManagerName from the last load; without clearing it the wait
    // below would end before the page is back.
    queries->methods.clear();
    page->run(QStringLiteral("location.reload()"));
    ASSERT_TRUE(waitUntil([] { return queries->methods.contains(QStringLiteral("getFileManagerName")); }, 90000));
    resetPanel();
}

QImage PanelEngine::settledImage()
{
    waitInPage(QStringLiteral("document.activeElement?.blur(); return [...document.images].every((i) => i.complete);"));
    QWidget* input = inputWidget();
    return waitForSettledImage(
        [input] { return input->grab().toImage().convertToFormat(QImage::Format_RGB32); }, 500, [](const QImage&) { return true; }, 10000);
}

void PanelEngine::compareWithReference(QImage image, const QString& name)
{
    const bool dark = inPage(QStringLiteral("return { dark: matchMedia('(prefers-color-scheme: dark)').matches };")).value("dark").toBool();
    const qreal scale = inputWidget()->devicePixelRatioF();
    // For example, "settings" in the dark theme at scale 2 becomes "settings-dark-x2.png", and in
    // the light theme at scale 1 "settings.png".
    const QString file = name + (dark ? QStringLiteral("-dark") : QString()) + (scale > 1 ? QStringLiteral("-x%1").arg(scale) : QString())
        + QStringLiteral(".png");
    const QString outDir = QDir::currentPath() + QStringLiteral("/page-screens");
    QDir().mkpath(outDir);
    image.save(outDir + QLatin1Char('/') + file);
    const QString reference = QStringLiteral(AMBREL_PAGE_REFERENCES) + QLatin1Char('/') + file;
    if (qEnvironmentVariableIsSet("AMBREL_UPDATE_REFERENCES")) {
        image.save(reference);
        // No comparison takes place in this mode.
        return;
    }
    const QImage wanted = QImage(reference).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(wanted.isNull()) << "no reference image " << reference.toStdString();
    // On a busy machine the engine may still be painting: look again for a while before judging.
    waitUntil(
        [&] {
            // A miss replaces the image with a fresh grab, which is judged in the next round or,
            // when time is up, by the check at the end.
            if (differingShare(image, wanted) < 0.01)
                return true;
            image = inputWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
            return false;
        },
        10000);
    // Saved again because the wait may have replaced the image: the file named in the message is
    // then the one that was judged.
    image.save(outDir + QLatin1Char('/') + file);
    EXPECT_LT(differingShare(image, wanted), 0.01)
        << "compare " << (outDir + QLatin1Char('/') + file).toStdString() << " with the reference";
}

// PNG keeps the colour exactly, so a test can look for it again in a grabbed picture.
QString iconDataUrl(QColor colour)
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}
