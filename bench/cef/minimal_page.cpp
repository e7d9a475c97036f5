// The smallest engine program that shows the program's page: one fixed-size
// window with one view, the page files served from the built-in resources
// under a scheme of its own, and the smallest bridge the page can talk to: a
// script that defines the page's query function over a web channel to one
// object, which answers every request at once (the model request with an
// empty model, every other one with an empty object). The window and start-up
// benches set it beside the real program. Prints "loaded" once the page has
// loaded and "answered <ms since the epoch>" when it has answered the page's
// first request; a close request hides the window.
#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <cstdio>

namespace {

const QByteArray SCHEME = "x-qrc";

class ResourceScheme : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        QString path = job->requestUrl().path();
        if (path.isEmpty() || path == QLatin1String("/"))
            path = QStringLiteral("/index.html");
        QFile file(QLatin1Char(':') + path);
        if (!file.open(QIODevice::ReadOnly)) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto* body = new QBuffer(job);
        body->setData(file.readAll());
        job->reply(mimeType(path), body);
    }

private:
    static QByteArray mimeType(const QString& path)
    {
        if (path.endsWith(QLatin1String(".html")))
            return "text/html";
        if (path.endsWith(QLatin1String(".css")))
            return "text/css";
        if (path.endsWith(QLatin1String(".js")))
            return "text/javascript";
        return "application/octet-stream";
    }
};

// The native end of the bridge.
class Bridge : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

public slots:
    QString query(const QString& request)
    {
        const QString method = QJsonDocument::fromJson(request.toUtf8()).object().value(QStringLiteral("method")).toString();
        if (method.isEmpty())
            return QString(); // the page's ready report, which needs no answer
        if (!m_answered) {
            m_answered = true;
            std::printf("answered %lld\n", QDateTime::currentMSecsSinceEpoch());
            std::fflush(stdout);
        }
        if (method == QLatin1String("getApplicationStatuses"))
            return QStringLiteral("{\"default_updates\":{\"count\":0},\"local\":[],\"manual\":[],\"old_versions\":{\"size\":\"0 B\","
                                  "\"is_removing\":false},\"projects\":[],\"remote\":[],\"remote_other\":[]}");
        return QStringLiteral("{}");
    }

private:
    bool m_answered = false;
};

// The page's query function over the channel, defined before the page's own
// scripts run.
QWebEngineScript bridgeScript()
{
    QFile channel(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    channel.open(QIODevice::ReadOnly);
    const QString shim = QStringLiteral(R"JS(
  if (typeof qt === 'undefined' || !qt.webChannelTransport) return;
  var bridge = null, waiting = [];
  window.cefQuery = function (query) {
    var call = function () {
      bridge.query(String(query.request), function (answer) { if (query.onSuccess) query.onSuccess(answer); });
    };
    if (bridge) call(); else waiting.push(call);
  };
  new QWebChannel(qt.webChannelTransport, function (channel) {
    bridge = channel.objects.bridge;
    waiting.forEach(function (call) { call(); });
    waiting = [];
  });
)JS");
    QWebEngineScript script;
    script.setSourceCode(QStringLiteral("(function () {\n") + QString::fromUtf8(channel.readAll()) + shim + QStringLiteral("\n})();\n"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    return script;
}

class Window : public QWidget {
protected:
    void closeEvent(QCloseEvent* event) override
    {
        event->ignore();
        hide();
    }
};

} // namespace

int main(int argc, char** argv)
{
    QWebEngineUrlScheme scheme(SCHEME);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
    QApplication app(argc, argv);

    auto* profile = new QWebEngineProfile(QStringLiteral("minimal"), &app);
    profile->installUrlSchemeHandler(SCHEME, new ResourceScheme(&app));
    Window window;
    window.setWindowTitle(QStringLiteral("Minimal page"));
    window.setFixedSize(440, 700);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new QWebEngineView(&window);
    auto* page = new QWebEnginePage(profile, view);
    auto* channel = new QWebChannel(page);
    channel->registerObject(QStringLiteral("bridge"), new Bridge(channel));
    page->setWebChannel(channel);
    page->scripts().insert(bridgeScript());
    view->setPage(page);
    layout->addWidget(view);
    QObject::connect(page, &QWebEnginePage::loadFinished, [](bool ok) {
        std::printf("%s\n", ok ? "loaded" : "failed");
        std::fflush(stdout);
    });
    page->load(QUrl(QStringLiteral("x-qrc://ui/index.html")));
    window.move(831, 8);
    window.show();
    return app.exec();
}

#include "minimal_page.moc"
