// Browser layer figures: time from program start to the test page loaded,
// 1000 sequential query round trips from the page, and the resident memory
// of this process and of the engine's subprocesses.
#include "ProcessTree.h"
#include "TestBrowser.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/ambrel-bench-home-XXXXXX"));
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CACHE_HOME", home.path().toUtf8() + "/.cache");
    qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");

    TestPage::registerRenderer(argc, argv);
    QApplication app(argc, argv);
    if (!TestPage::startEngine(home.path() + QStringLiteral("/engine"))) {
        std::fprintf(stderr, "The browser engine did not start\n");
        return 1;
    }
    int result = 0;
    {
        TestPage page;
        if (page.waitReport(QStringLiteral("loaded"), 1, 60000).isEmpty()) {
            std::fprintf(stderr, "The page did not load\n");
            return 1;
        }
        std::printf("start to page loaded: %lld ms\n", static_cast<long long>(sinceStart.elapsed()));

        const int count = 1000;
        page.run(QStringLiteral("benchQueries(%1)").arg(count));
        const QJsonObject bench = page.waitReport(QStringLiteral("bench"), 1, 120000);
        if (bench.isEmpty()) {
            std::fprintf(stderr, "The query benchmark did not finish\n");
            result = 1;
        } else {
            const double ms = bench.value(QStringLiteral("ms")).toDouble();
            std::printf("%d sequential query round trips: %.0f ms (%.3f ms each)\n", count, ms, ms / count);
        }

        qint64 total = residentKiB(::getpid());
        std::printf("resident memory, main process: %lld MiB\n", static_cast<long long>(total / 1024));
        const QMap<qint64, qint64> tree = descendants();
        for (auto it = tree.begin(); it != tree.end(); ++it) {
            const qint64 rss = residentKiB(it.key());
            total += rss;
            // A process forked by a zygote keeps the zygote's command line.
            const QByteArray cmd = commandLineOf(it.key());
            const int type = cmd.indexOf("--type=");
            QByteArray kind = type < 0 ? QByteArray("?") : cmd.mid(type + 7, cmd.indexOf(' ', type) - type - 7);
            if (tree.contains(it.value()) && commandLineOf(it.value()).contains("--type=zygote"))
                kind = "renderer";
            std::printf("resident memory, subprocess %lld (%s): %lld MiB\n", static_cast<long long>(it.key()),
                kind.constData(), static_cast<long long>(rss / 1024));
        }
        std::printf("resident memory, total: %lld MiB (shared pages counted in each process)\n",
            static_cast<long long>(total / 1024));
    }
    CefShutdown();
    return result;
}
