// The smallest engine program that shows the program's page: one fixed-size
// window with one view, the page files served from the built-in resources
// under a scheme of its own, no handlers, no bridge. The window bench sets it
// beside the real program. Prints "loaded" once the page has loaded; a close
// request hides the window.
#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QFile>
#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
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
