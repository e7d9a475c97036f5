// A large download from the local publisher by the program's HTTP client,
// beside curl on the same file, pair by pair in alternating order: received
// and discarded, written to a file, and written to a file with one forced drop
// of the connection. Written to a file, the client takes the SHA-256 of the
// bytes while they are written, as the installer does (and the digest must
// be the file's); curl takes none, and once more the same work as the client:
// `curl | tee | openssl dgst -sha256`, which checks the digest too. After the drop both
// resume with a range request after the same pause (the client by itself;
// curl as a second `curl -C -`), and the bytes fetched twice are read from the
// publisher's request log. Each tool runs in a child process so that its CPU
// time and peak memory are its own (a pipeline's: the sum of its commands').
// Every run starts with the file system synced, so that neither side pays
// for writing back the last run's file. Last, the SHA-256 of the file alone,
// from the page cache: the least a download with the digest can take; each
// side's peak memory over a file of 4 KiB, what its process holds whatever it
// downloads, and what the download itself holds over that; and the processor
// time per GiB of the client's download with the digest beside the sum of
// what curl takes to write the file and openssl dgst to hash it.
//
// Usage: bench-download_resume [size in MiB, default 1024] [pairs, default 7]
#include "foundation/DownloadSession.h"
#include "foundation/ProgressManager.h"
#include "foundation/SettingsKeychain.h"
#include "foundation/SettingsManager.h"
#include "packages/StreamedDigests.h"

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

#include "support/ProcessMemory.h"
#include "support/SideBySide.h"
#include "support/SpawnedCommand.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Figures {
    bool ok = false;
    double wallSeconds = 0;
    double cpuSeconds = 0;
    long peakKiB = 0;
};

// The processes a process started and that still run, from the kernel's list
// of its main thread's children (the shells and commands measured here start
// theirs from it): cheap enough to read every few milliseconds.
QList<pid_t> liveChildren(pid_t pid)
{
    QFile list(QStringLiteral("/proc/%1/task/%1/children").arg(pid));
    QList<pid_t> children;
    if (!list.open(QIODevice::ReadOnly))
        return children;
    for (const QByteArray& field : list.readAll().split(' ')) {
        if (const pid_t child = pid_t(field.trimmed().toInt()); child > 0)
            children.append(child);
    }
    return children;
}

QByteArray commandName(pid_t pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    return comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
}

// Runs a program to its end and takes its resource usage, with that of the
// processes it started (the commands of a pipeline run side by side).
Figures runChild(const QStringList& command)
{
    Figures figures;
    QElapsedTimer timer;
    timer.start();
    const pid_t pid = bench::spawnCommand(command);
    if (pid < 0)
        return figures;
    // The peak is the sum of each process's high-water mark after its exec:
    // ru_maxrss would also count the spawning process's pages, and a shell's
    // forked copy of itself is not the command it then becomes (the name
    // tells them apart). The processor time is wait4's, which counts the
    // children the program reaped.
    std::map<std::pair<pid_t, QByteArray>, long> peaks;
    int status = 0;
    rusage usage {};
    auto takePeak = [&peaks](pid_t process, const QByteArray& name) {
        long& peak = peaks[{ process, name }];
        peak = qMax(peak, bench::peakResidentKiB(process));
    };
    for (;;) {
        // The program itself was spawned straight into its exec.
        takePeak(pid, QByteArray());
        for (const pid_t child : liveChildren(pid))
            takePeak(child, commandName(child));
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        if (done < 0)
            return figures;
        usleep(2000);
    }
    for (const auto& [process, peak] : peaks)
        figures.peakKiB += peak;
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

// A private publisher with its own request log; a fault counted "times"
// starts afresh with each publisher.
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
            { AMBREL_SOURCE_DIR "/tools/publisher/publisher.py", "serve", "--root", root, "--faults", m_dir.filePath("faults.json"),
                "--request-log", requestLog() });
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
    QString requestLog() const { return m_dir.filePath("requests.log"); }
    void clearRequestLog() const { QFile::remove(requestLog()); }

    // The first byte asked for by each GET of the path, in order (0 without a Range).
    std::vector<qint64> rangeStarts(const QString& path) const
    {
        std::vector<qint64> starts;
        QFile log(requestLog());
        if (!log.open(QIODevice::ReadOnly))
            return starts;
        for (const QByteArray& line : log.readAll().split('\n')) {
            const QJsonObject entry = QJsonDocument::fromJson(line).object();
            if (entry.value("method").toString() != "GET" || entry.value("path").toString() != path)
                continue;
            qint64 first = 0;
            const QJsonObject headers = entry.value("headers").toObject();
            for (auto header = headers.begin(); header != headers.end(); ++header) {
                if (header.key().compare("Range", Qt::CaseInsensitive) == 0)
                    first = header.value().toString().section('=', 1).section('-', 0, 0).toLongLong();
            }
            starts.push_back(first);
        }
        return starts;
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
};

// Bytes asked for again: the first request is cut after `delivered` bytes;
// every later request that starts before that point fetches the difference twice.
qint64 refetchedBytes(const std::vector<qint64>& starts, qint64 delivered, qint64 size)
{
    qint64 refetched = 0;
    for (size_t i = 1; i < starts.size(); ++i) {
        refetched += qMax<qint64>(0, delivered - starts[i]);
        delivered = size;
    }
    return refetched;
}

// The client's settings use no proxy: a keychain that holds nothing, and no
// folder for launch scripts.
class EmptyKeychain : public QObject, public SettingsKeychain {
public:
    explicit EmptyKeychain(QObject* parent)
        : QObject(parent)
    {
    }
    QString readCachedOrFetch(const QString&) override { return QString(); }
    void requestWrite(const QString&, const QString&) override { }
    void requestReset(const QString&) override { }
    void requestFetch(const QString&) override { }
};

SettingsManager::Seams clientSettingsSeams()
{
    SettingsManager::Seams seams;
    seams.makeKeychain = [](QObject* parent) -> SettingsKeychain* { return new EmptyKeychain(parent); };
    seams.shellScriptsFolder = [] { return std::optional<QString>(); };
    return seams;
}

// The client side, run as a child process of the benchmark. With an
// expected digest, it takes the SHA-256 of the bytes while they are written,
// as the installer does (reading the file, as the installer does, when the
// written bytes did not follow each other), and fails unless the file has
// that digest.
int runClient(const QString& url, const QString& output, const QString& dataDir, const QString& expectedSha256)
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type != QtDebugMsg && type != QtInfoMsg)
            fprintf(stderr, "%s\n", qPrintable(message));
    });
    // As the program starts: Qt's polling network engine left out.
    qputenv("QT_EXCLUDE_GENERIC_BEARER", "1");
    SettingsManager settings(QDir(dataDir).filePath(".settings.json"), nullptr, clientSettingsSeams());
    ProgressManager progressManager(nullptr, 1000);
    std::unique_ptr<ActionProgress> progress(progressManager.createProgress("Downloading", ActionProgress::NORMAL, true));
    Result<void> result = errorResult("not run");
    StreamedDigests digests({ EVP_sha256() });
    DownloadAction::WriteObserver written;
    if (!expectedSha256.isEmpty())
        written = [&digests](qint64 position, const QByteArray& bytes) { digests.add(position, bytes); };
    // On a worker, as the installer runs it.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        DownloadSession session(&settings);
        result = session.getFile(url, output, 0, progress.get(), written);
        if (result.ok && !expectedSha256.isEmpty()) {
            digests.seal(output);
            const std::optional<QString> streamed = digests.digestOf(EVP_sha256(), output);
            const QString digest = streamed.has_value() ? (*streamed) : QString::fromLatin1(fileHash(output));
            if (digest != expectedSha256)
                result = errorResult(QStringLiteral("the file's digest is not the published one"));
        }
    }));
    worker->start();
    worker->wait();
    if (!result.ok)
        fprintf(stderr, "client: %s\n", qPrintable(result.error));
    return result.ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == "--client")
        return runClient(args.value(2), args.value(3), args.value(4), args.value(5));

    const qint64 sizeMiB = args.size() > 1 ? args.value(1).toLongLong() : 1024;
    const int pairs = args.size() > 2 ? args.value(2).toInt() : bench::SideBySide::DEFAULT_PAIRS;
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
    const QString dataDir = work.filePath("data");
    QDir().mkpath(dataDir);
    const QString discard = QStringLiteral("/dev/null");
    const QString file = work.filePath("out.bin");
    const qint64 dropAfter = size / 4;

    struct Scenario {
        const char* name;
        QString output;
        bool drop;
        // The reference takes the SHA-256 as well.
        bool referenceHashes;
    };
    const Scenario scenarios[] = {
        { "receive only (to /dev/null)", discard, false, false },
        { "to a file, SHA-256 while writing", file, false, false },
        { "to a file, SHA-256 while writing; reference curl | tee | openssl dgst -sha256", file, false, true },
        { "to a file, SHA-256 while writing, one drop at 1/4", file, true, false },
    };
    printf("Download of %lld MiB from the local publisher, %d pairs per scenario\n", sizeMiB, pairs);
    printf("After the drop both wait %d ms before the range request (the client's own pause; curl: a second `curl -C -`).\n\n",
        DownloadSession::WAIT_AFTER_GROWTH_MS);
    bool allOk = true;
    // The medians of the download to a file with the digest beside curl.
    double clientCpuSeconds = 0;
    double curlCpuSeconds = 0;
    double clientPeakMiB = 0;
    double curlPeakMiB = 0;
    for (const Scenario& scenario : scenarios) {
        const char* reference = scenario.referenceHashes ? "curl | tee | openssl dgst -sha256" : "curl";
        bench::SideBySide wall(std::string(scenario.name) + ", wall time", "client (DownloadSession)", reference, "s");
        bench::SideBySide cpu(std::string(scenario.name) + ", CPU time", "client (DownloadSession)", reference, "s");
        bench::SideBySide peak(std::string(scenario.name) + ", peak memory", "client (DownloadSession)", reference, "MiB");
        std::vector<qint64> refetched[2];

        // Without faults one publisher serves every run; a drop needs a fresh one per run.
        std::unique_ptr<Publisher> shared;
        auto runOne = [&](bool client) -> Figures {
            std::unique_ptr<Publisher> own;
            Publisher* publisher = shared.get();
            if (!publisher) {
                own = std::make_unique<Publisher>();
                publisher = own.get();
                if (!publisher->start(root))
                    return {};
                // The publisher hashes the file for its tag once, before the clock runs.
                runChild({ "curl", "-sS", "-I", "-o", "/dev/null", publisher->url("/package.bin") });
            }
            if (scenario.drop)
                publisher->setFaults({ { "/package.bin", QJsonObject { { "drop_after", dropAfter }, { "times", 1 } } } });
            publisher->clearRequestLog();
            const QString url = publisher->url("/package.bin");
            QFile::remove(file);
            sync();
            Figures figures;
            if (client) {
                const QString digest = scenario.output == file ? QString::fromLatin1(expected) : QString();
                figures = runChild({ QCoreApplication::applicationFilePath(), "--client", url, scenario.output, dataDir, digest });
            } else if (scenario.referenceHashes) {
                // The pipeline fails unless every part succeeded and the digest is the published one.
                figures = runChild(
                    { "bash", "-c", "set -o pipefail; curl -sS --fail \"$1\" | tee \"$2\" | openssl dgst -sha256 -r | grep -q \"^$3 \"",
                        "pipeline", url, scenario.output, QString::fromLatin1(expected) });
            } else if (!scenario.drop) {
                figures = runChild({ "curl", "-sS", "--fail", "-o", scenario.output, url });
            } else {
                QElapsedTimer timer;
                timer.start();
                const Figures cut = runChild({ "curl", "-s", "--fail", "-o", scenario.output, url });
                QThread::msleep(DownloadSession::WAIT_AFTER_GROWTH_MS);
                figures = runChild({ "curl", "-sS", "--fail", "-C", "-", "-o", scenario.output, url });
                figures.ok = figures.ok && !cut.ok; // the first transfer must have been cut
                figures.wallSeconds = timer.nsecsElapsed() / 1e9;
                figures.cpuSeconds += cut.cpuSeconds;
                figures.peakKiB = qMax(figures.peakKiB, cut.peakKiB);
            }
            if (scenario.output == file)
                figures.ok = figures.ok && fileHash(file) == expected;
            if (scenario.drop)
                refetched[client ? 0 : 1].push_back(refetchedBytes(publisher->rangeStarts("/package.bin"), dropAfter, size));
            if (!figures.ok)
                fprintf(stderr, "%s: a %s run failed or left wrong content\n", scenario.name, client ? "client" : "curl");
            return figures;
        };
        if (!scenario.drop) {
            shared = std::make_unique<Publisher>();
            if (!shared->start(root)) {
                fprintf(stderr, "the publisher did not start\n");
                return 1;
            }
            runChild({ "curl", "-sS", "-I", "-o", "/dev/null", shared->url("/package.bin") });
        }
        // Runs one side; its CPU time and peak memory go beside the wall time it returns.
        auto record = [&](bool client) {
            const Figures figures = runOne(client);
            allOk = allOk && figures.ok;
            const double cpuSeconds = figures.ok ? figures.cpuSeconds : -1;
            const double peakMiB = figures.ok ? figures.peakKiB / 1024.0 : -1;
            client ? cpu.addOurs(cpuSeconds) : cpu.addReference(cpuSeconds);
            client ? peak.addOurs(peakMiB) : peak.addReference(peakMiB);
            return figures.ok ? figures.wallSeconds : -1;
        };
        wall.runPairs(
            pairs, [&] { return record(true); }, [&] { return record(false); });
        wall.print();
        cpu.print();
        peak.print();
        if (scenario.output == file && !scenario.drop && !scenario.referenceHashes) {
            clientCpuSeconds = cpu.ours().median;
            curlCpuSeconds = cpu.reference().median;
            clientPeakMiB = peak.ours().median;
            curlPeakMiB = peak.reference().median;
        }
        if (scenario.drop) {
            for (int side = 0; side < 2; ++side) {
                const auto [least, most] = std::minmax_element(refetched[side].begin(), refetched[side].end());
                printf("  bytes fetched twice after the drop (request log), %-6s min %lld max %lld\n", side == 0 ? "client" : "curl",
                    refetched[side].empty() ? -1LL : static_cast<long long>(*least),
                    refetched[side].empty() ? -1LL : static_cast<long long>(*most));
            }
        }
        printf("\n");
    }

    // The floor: the digest alone, over the file as the page cache holds it.
    std::vector<double> hashing, hashingCpu, hashingPeak;
    for (int run = 0; run < pairs; ++run) {
        const Figures figures = runChild({ "openssl", "dgst", "-sha256", "-out", "/dev/null", source });
        allOk = allOk && figures.ok;
        if (figures.ok) {
            hashing.push_back(figures.wallSeconds);
            hashingCpu.push_back(figures.cpuSeconds);
            hashingPeak.push_back(figures.peakKiB / 1024.0);
        }
    }
    const bench::Spread digestAlone = bench::spreadOf(hashing);
    const bench::Spread digestCpu = bench::spreadOf(hashingCpu);
    const bench::Spread digestPeak = bench::spreadOf(hashingPeak);
    printf("SHA-256 alone of the same %lld MiB from the page cache (openssl dgst -sha256, %zu runs, load %.2f)\n", sizeMiB, hashing.size(),
        bench::loadAverage());
    printf("  %-28s min %9.2f  median %9.2f  max %9.2f s\n", "wall time", digestAlone.min, digestAlone.median, digestAlone.max);
    printf("  %-28s min %9.2f  median %9.2f  max %9.2f s\n", "CPU time", digestCpu.min, digestCpu.median, digestCpu.max);
    printf("  %-28s min %9.2f  median %9.2f  max %9.2f MiB\n", "peak memory", digestPeak.min, digestPeak.median, digestPeak.max);

    // Each side's floor: the same download of a file of a few KiB (the
    // client with its digest), what the process holds whatever it downloads
    // (its libraries' pages among them). The peak of the large download less
    // this floor is what the download itself holds: its buffers.
    const QString small = root + "/small.bin";
    bool floorOk = writeSource(small, 4096);
    const QString smallDigest = QString::fromLatin1(fileHash(small));
    bench::SideBySide floor("each side's floor: peak memory of the same download of 4 KiB (the client with its SHA-256)",
        "client (DownloadSession)", "curl", "MiB");
    {
        Publisher publisher;
        floorOk = floorOk && publisher.start(root);
        const QString url = publisher.url("/small.bin");
        // Each run's figure is its peak memory.
        auto runSmall = [&](const QStringList& command) {
            QFile::remove(file);
            const Figures figures = runChild(command);
            floorOk = floorOk && figures.ok;
            return figures.ok ? figures.peakKiB / 1024.0 : -1;
        };
        if (floorOk)
            floor.runPairs(
                pairs,
                [&] {
                    return runSmall({ QCoreApplication::applicationFilePath(), "--client", url, file, dataDir, smallDigest });
                },
                [&] {
                    return runSmall({ "curl", "-sS", "--fail", "-o", file, url });
                });
    }
    allOk = allOk && floorOk;
    if (floorOk) {
        printf("\n");
        floor.print();
        printf("\nheld by the download itself: the peak of the download to a file less the floor (medians)\n");
        printf("  client (DownloadSession)      %6.2f MiB (%.2f - %.2f)\n", clientPeakMiB - floor.ours().median, clientPeakMiB,
            floor.ours().median);
        printf("  curl                          %6.2f MiB (%.2f - %.2f)\n", curlPeakMiB - floor.reference().median, curlPeakMiB,
            floor.reference().median);
    }

    // The goal's measure: processor time per GiB of the download with its
    // digest, against curl writing the file plus openssl dgst hashing it.
    const double gib = double(sizeMiB) / 1024.0;
    const double referenceCpu = curlCpuSeconds + digestCpu.median;
    printf("\nprocessor time per GiB, download to a file with its SHA-256 (medians, load %.2f):\n", bench::loadAverage());
    printf("  client (DownloadSession)      %6.2f s\n", clientCpuSeconds / gib);
    printf("  curl + openssl dgst -sha256   %6.2f s (%.2f + %.2f)\n", referenceCpu / gib, curlCpuSeconds / gib, digestCpu.median / gib);
    printf("  ratio: %.2f\n", referenceCpu > 0 ? clientCpuSeconds / referenceCpu : 0.0);
    return allOk ? 0 : 1;
}
