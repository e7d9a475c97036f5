// The smallest engine program for the page bench: an application and one web
// view loading the local page named on the command line. Prints the moment
// (steady clock, nanoseconds) of the page's first console message, the
// nearest thing to "the page's script answered" that a program without a
// query bridge sees, and of load-finished, then quits.
#include <QApplication>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <chrono>
#include <cstdio>

namespace {

long long steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class Page : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override
    {
        if (m_answered)
            return;
        m_answered = true;
        std::printf("answered %lld\n", steadyNs());
        std::fflush(stdout);
    }

private:
    bool m_answered = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PAGE.html\n", argv[0]);
        return 2;
    }
    QWebEngineView view;
    auto* page = new Page(&view);
    view.setPage(page);
    QObject::connect(page, &QWebEnginePage::loadFinished, &app, [](bool ok) {
        std::printf("%s %lld\n", ok ? "loaded" : "failed", steadyNs());
        std::fflush(stdout);
        QApplication::quit();
    });
    view.resize(440, 700);
    view.show();
    view.load(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[1])));
    return app.exec();
}
