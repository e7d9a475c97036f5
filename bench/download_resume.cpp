// A large download from the local publisher by the program's HTTP client,
// compared in the same run with `curl -o` on the same file: once plain and once
// with one forced drop of the connection (the client resumes by itself; curl
// is told to resume with -C - and to retry). Each tool runs in a child process
// so that its CPU time and peak memory are its own. Prints the figures and the
// ratios client/curl.
//
// Usage: bench-download_resume [size in MiB, default 1024]
#include "account/InMemorySecretStore.h"
#include "foundation/SettingsManager.h"
#include "install/DownloadSession.h"
#include "install/ProgressManager.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

struct Figures {
    bool ok = false;
    double wallSeconds = 0;
    double cpuSeconds = 0;
    long peakKiB = 0;
};

long highWaterKiB(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

// Runs a program to its end and takes its own resource usage.
Figures runChild(const QStringList& command)
{
    std::vector<QByteArray> storage;
    for (const QString& part : command)
        storage.push_back(part.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& part : storage)
        argv.push_back(part.data());
    argv.push_back(nullptr);

    Figures figures;
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return figures;
    // The peak is the high-water mark of the program's own memory after exec
    // (ru_maxrss would also count the spawning process's pages).
    int status = 0;
    rusage usage {};
    for (;;) {
        figures.peakKiB = qMax(figures.peakKiB, highWaterKiB(pid));
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        if (done < 0)
            return figures;
        usleep(2000);
    }
    figures.wallSeconds = timer.nsecsElapsed() / 1e9;
    figures.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    figures.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return figures;
}

QByteArray fileHash(const QString& path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
    return hash.result().toHex();
}

bool writeSource(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(16 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator random(11);
    random.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
    for (qint64 written = 0; written < size; written += block.size()) {
        block[0] = char(written >> 24); // no two blocks alike
        if (file.write(block.constData(), qMin<qint64>(block.size(), size - written)) < 0)
            return false;
    }
    return true;
}

// A private publisher for one run, so that a fault counted "times" starts afresh.
class Publisher {
public:
    // The faults are read afresh for every request.
    bool setFaults(const QJsonObject& faults)
    {
        QFile file(m_dir.filePath("faults.json"));
        return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(faults).toJson()) >= 0;
    }

    bool start(const QString& root)
    {
        if (!setFaults({}))
            return false;
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start("python3",
            { AMBREL_SOURCE_DIR "/tools/publisher/publisher.py", "serve", "--root", root, "--faults", m_dir.filePath("faults.json") });
        while (m_process.waitForReadyRead(30000)) {
            const QByteArray line = m_process.readLine().trimmed();
            if (line.startsWith("LISTENING ")) {
                m_port = line.mid(10).toUShort();
                return true;
            }
        }
        return false;
    }
    ~Publisher()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    QString url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path); }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};

// The client side, run as a child process of the benchmark.
int runClient(const QString& url, const QString& output, const QString& dataDir)
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type != QtDebugMsg && type != QtInfoMsg)
            fprintf(stderr, "%s\n", qPrintable(message));
    });
    InMemorySecretStore secrets;
    SettingsManager settings(QDir(dataDir).filePath(".settings.json"), nullptr, &secrets);
    ProgressManager progressManager(nullptr, 1000);
    std::unique_ptr<ActionProgress> progress(progressManager.createProgress("Downloading", ActionProgress::NORMAL, true));
    Result<void> result = errorResult("not run");
    // On a worker, as the installer runs it.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        DownloadSession session(&settings);
        result = session.getFile(url, output, 0, progress.get());
    }));
    worker->start();
    worker->wait();
    if (result.isError())
        fprintf(stderr, "client: %s\n", qPrintable(result.error));
    return result.isOk() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == "--client")
        return runClient(args.value(2), args.value(3), args.value(4));

    const qint64 sizeMiB = args.size() > 1 ? args.value(1).toLongLong() : 1024;
    const qint64 size = sizeMiB * 1024 * 1024;
    QTemporaryDir work;
    const QString root = work.filePath("root");
    QDir().mkpath(root);
    const QString source = root + "/package.bin";
    if (!writeSource(source, size)) {
        fprintf(stderr, "cannot write the source file\n");
        return 1;
    }
    const QByteArray expected = fileHash(source);
    const QString output = work.filePath("out.bin");
    const QString dataDir = work.filePath("data");
    QDir().mkpath(dataDir);

    struct Scenario {
        const char* name;
        QJsonObject faults;
    };
    const Scenario scenarios[] = {
        { "plain", {} },
        { "one drop", { { "/package.bin", QJsonObject { { "drop_after", size / 4 }, { "times", 1 } } } } },
    };
    printf("Download of %lld MiB from the local publisher (best of 3 per tool)\n", sizeMiB);
    printf("%-9s %-7s %9s %9s %11s\n", "scenario", "tool", "wall s", "cpu s", "peak MiB");
    bool allOk = true;
    for (const Scenario& scenario : scenarios) {
        Figures best[2];
        for (int tool = 0; tool < 2; ++tool) {
            for (int run = 0; run < 3; ++run) {
                Publisher publisher;
                if (!publisher.start(root)) {
                    fprintf(stderr, "the publisher did not start\n");
                    return 1;
                }
                const QString url = publisher.url("/package.bin");
                runChild({ "curl", "-sS", "-I", "-o", "/dev/null", url }); // the publisher hashes the file once
                publisher.setFaults(scenario.faults);
                QFile::remove(output);
                const QStringList command = tool == 0
                    ? QStringList { QCoreApplication::applicationFilePath(), "--client", url, output, dataDir }
                    : QStringList { "curl", "-sS", "--fail", "-o", output, "-C", "-", "--retry", "3", "--retry-all-errors", "--retry-delay",
                          "1", url };
                Figures figures = runChild(command);
                figures.ok = figures.ok && fileHash(output) == expected;
                allOk = allOk && figures.ok;
                if (run == 0 || figures.wallSeconds < best[tool].wallSeconds)
                    best[tool] = figures;
            }
            printf("%-9s %-7s %9.2f %9.2f %11.1f%s\n", scenario.name, tool == 0 ? "client" : "curl", best[tool].wallSeconds,
                best[tool].cpuSeconds, best[tool].peakKiB / 1024.0, best[tool].ok ? "" : "  (FAILED or wrong content)");
        }
        printf("%-9s ratio client/curl: wall %.2f, cpu %.2f, peak memory %.2f\n", scenario.name, best[0].wallSeconds / best[1].wallSeconds,
            best[0].cpuSeconds / best[1].cpuSeconds, double(best[0].peakKiB) / double(best[1].peakKiB));
    }
    printf("Pauses before a resume: client 0.6 s (its fixed first wait), curl 1 s (--retry-delay 1).\n");
    return allOk ? 0 : 1;
}
