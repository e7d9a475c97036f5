// Kills installs at random moments and checks what they leave.
// Usage: bench-install_kill_stress [KILLS (default 60)] [SEED]
//
// A local publisher serves a demo tool with four builds and a patch chain
// between them. Build 1.1 is installed as the base (with some ballast, so that
// copying it takes a while); then, again and again, build 1.4 is installed by
// a separate process, by the full package or by the patch chain, and that
// process (or its whole process group) is SIGKILLed after a random delay, as
// soon as the copy of the base has begun, or right after it forked one of its
// helpers (the install stops itself there, see the install probe, and only
// the install itself is killed). After each kill:
// - a rescan must list no build whose files are incomplete;
// - no helper of the install (tar, cp, patch programs) may be alive one
//   second after the kill;
// - the next install must succeed, and afterwards no temporary folder and no
//   unfinished copy may be left.
// Prints the counts; exits with 1 when any check failed.
#include "feeds/RemoteFeedItem.h"
#include "foundation/JsonEditor.h"
#include "foundation/ProgramTemporaryDir.h"
#include "inventory/LocalApplicationsFeedLoader.h"
#include "packages/ApplicationPackagePatcher.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <functional>
#include <sys/types.h>
#include <unistd.h>

namespace {

const QString TOOL = QStringLiteral("demo-ide");
constexpr int BALLAST_FILES = 1500;
constexpr int BALLAST_SIZE = 64 * 1024;

// Starts the install in a process group of its own, so that the whole group
// can be killed at once.
class GroupLeader : public QProcess {
protected:
    void setupChildProcess() override { ::setpgid(0, 0); }
};

// Relative path -> size of every file below a build, marker left out.
QMap<QString, qint64> filesOf(const QString& directory)
{
    QMap<QString, qint64> files;
    QDirIterator it(directory, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QString relative = QDir(directory).relativeFilePath(it.filePath());
        if (relative != QLatin1String(".feed"))
            files.insert(relative, it.fileInfo().size());
    }
    return files;
}

bool holdsAll(const QMap<QString, qint64>& actual, const QMap<QString, qint64>& expected)
{
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
        if (actual.value(it.key(), -1) != it.value())
            return false;
    }
    return true;
}

// The state letter of a process ('T' stopped); 0 when there is none.
char processState(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const int end = text.lastIndexOf(')');
    return end > 0 && text.size() > end + 2 ? text.at(end + 2) : 0;
}

// Processes whose process group is the killed install's (a helper started
// without a group of its own stays in it).
int processesInGroup(pid_t group)
{
    int count = 0;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        entry.toInt(&isPid);
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // state, ppid, pgrp
        if (fields.size() > 2 && fields[0] != "Z" && fields[2].toInt() == group)
            ++count;
    }
    return count;
}

int countEntries(const QString& directory, const QString& pattern)
{
    return QDir(directory).entryList({ pattern }, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size();
}

void fail(const char* what)
{
    std::fprintf(stderr, "stress set-up failed: %s\n", what);
    std::exit(2);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\n*.warning=false"));
    const int kills = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 60;
    const quint32 seed = argc > 2 ? QString::fromLocal8Bit(argv[2]).toUInt() : quint32(QDateTime::currentMSecsSinceEpoch());
    QRandomGenerator random(seed);

    QTemporaryDir work;
    const QString site = work.filePath(QStringLiteral("site"));
    const QString root = work.filePath(QStringLiteral("root"));
    const QString reference = work.filePath(QStringLiteral("reference"));
    const QString temporary = work.filePath(QStringLiteral("tmp"));
    const QString settingsFile = work.filePath(QStringLiteral("settings.json"));
    for (const QString& folder : { site, root, reference, temporary })
        QDir().mkpath(folder);

    // The publisher, with the demo chain 1.1 -> 1.2 -> 1.3 -> 1.4.
    QProcess publisher;
    publisher.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    publisher.start(QStringLiteral("python3"),
        { QStringLiteral(AMBREL_SOURCE_DIR "/tools/publisher/publisher.py"), QStringLiteral("serve"), QStringLiteral("--root"), site });
    if (!publisher.waitForStarted(30000) || !publisher.waitForReadyRead(30000))
        fail("the publisher did not start");
    const QByteArray listening = publisher.readLine().trimmed();
    if (!listening.startsWith("LISTENING "))
        fail("the publisher did not report its port");
    const QString baseUrl = QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(listening.mid(10));
    QProcess chainCommand;
    chainCommand.start(QStringLiteral("python3"),
        { QStringLiteral(AMBREL_SOURCE_DIR "/tools/publisher/publisher.py"), QStringLiteral("demo-chain"), site,
            QStringLiteral("--base-url"), baseUrl, QStringLiteral("--tool"), TOOL, QStringLiteral("--builds"),
            QStringLiteral("1.1,1.2,1.3,1.4") });
    if (!chainCommand.waitForFinished(120000) || chainCommand.exitCode() != 0)
        fail("the demo chain was not made");
    const QJsonObject chain = JsonEditor::loadJsonFile(site + QStringLiteral("/demo-chain.json")).value;
    const QJsonArray entries = chain.value(QStringLiteral("entries")).toArray();
    const QJsonArray patches = chain.value(QStringLiteral("patches")).toArray();
    if (entries.size() != 4 || patches.size() != 3)
        fail("unexpected demo chain");

    const QString channel = root + QStringLiteral("/apps/") + TOOL + QStringLiteral("/ch-0");
    const QString baseDirectory = channel + QStringLiteral("/1.1");
    const QString targetDirectory = channel + QStringLiteral("/1.4");

    // One install of build 1.4 by a separate process; with `patched`, by the
    // chain from the installed base. With stopAtFork set (0 only counts),
    // the install stops itself right after that fork.
    const auto startInstall
        = [&](GroupLeader& probe, const QString& directory, const QJsonObject& entry, bool patched, int stopAtFork = -1) {
              QJsonObject request { { QStringLiteral("item"), entry }, { QStringLiteral("installDir"), directory } };
              if (patched) {
                  request.insert(QStringLiteral("base"),
                      QJsonObject { { QStringLiteral("entry"), entries[0] }, { QStringLiteral("dir"), baseDirectory } });
                  request.insert(QStringLiteral("patches"), patches);
              }
              const QString requestFile = work.filePath(QStringLiteral("request.json"));
              const Result<void> saved = JsonEditor::saveJsonFile(requestFile, request);
              if (!saved.ok)
                  qFatal("Failed to write the install request: %s", qPrintable(saved.error));
              QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
              environment.insert(QStringLiteral("TMPDIR"), temporary);
              if (stopAtFork >= 0)
                  environment.insert(QStringLiteral("AMBREL_PROBE_STOP_AT_FORK"), QString::number(stopAtFork));
              probe.setProcessEnvironment(environment);
              probe.setStandardOutputFile(QProcess::nullDevice());
              if (stopAtFork != 0)
                  probe.setStandardErrorFile(QProcess::nullDevice());
              probe.start(QStringLiteral(AMBREL_INSTALL_PROBE), { requestFile, settingsFile });
              if (!probe.waitForStarted(30000))
                  fail("the install probe did not start");
          };
    const auto install = [&](const QString& directory, const QJsonObject& entry, bool patched) {
        GroupLeader probe;
        startInstall(probe, directory, entry, patched);
        probe.waitForFinished(-1);
        return probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
    };

    // The base, with ballast; the reference trees of both builds.
    if (!install(baseDirectory, entries[0].toObject(), false))
        fail("the base did not install");
    const QByteArray ballast(BALLAST_SIZE, 'b');
    for (int i = 0; i < BALLAST_FILES; ++i) {
        QFile file(baseDirectory + QStringLiteral("/lib/ballast/%1/part-%2.bin").arg(i / 100).arg(i));
        QDir().mkpath(QFileInfo(file).absolutePath());
        if (!file.open(QIODevice::WriteOnly) || file.write(ballast) != ballast.size())
            fail("ballast not written");
    }
    if (!install(reference + QStringLiteral("/1.4"), entries[3].toObject(), false))
        fail("the reference build did not install");
    QMap<QString, QMap<QString, qint64>> expected;
    expected.insert(QStringLiteral("1.1"), filesOf(baseDirectory));
    expected.insert(QStringLiteral("1.4"), filesOf(reference + QStringLiteral("/1.4")));

    // How long each road takes undisturbed, to spread the kills over it,
    // and how many helpers it forks.
    qint64 duration[2] = { 0, 0 };
    int forks[2] = { 0, 0 };
    for (const bool patched : { false, true }) {
        QElapsedTimer timer;
        timer.start();
        GroupLeader probe;
        startInstall(probe, targetDirectory, entries[3].toObject(), patched, 0);
        probe.waitForFinished(-1);
        if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
            fail("an undisturbed install failed");
        duration[patched] = timer.elapsed();
        const QByteArray errors = probe.readAllStandardError();
        forks[patched] = errors.mid(errors.lastIndexOf("forks: ") + 7).trimmed().toInt();
        if (forks[patched] <= 0)
            fail("the install probe did not count its forks");
        QDir(targetDirectory).removeRecursively();
    }
    std::printf("undisturbed install of build 1.4: full package %lld ms and %d forks, patch chain %lld ms and %d forks (base of %d MiB)\n",
        static_cast<long long>(duration[0]), forks[0], static_cast<long long>(duration[1]), forks[1],
        BALLAST_FILES * BALLAST_SIZE / (1024 * 1024));

    QMap<QString, int> moments;
    int killed = 0;
    int groupKills = 0;
    int incomplete = 0;
    int helpersLeft = 0;
    int failedNextInstalls = 0;
    int maxStaleFolders = 0;
    int foldersAfterNextInstall = 0;
    int copiesAfterNextInstall = 0;
    const QString copyName = ApplicationPackagePatcher::copyInProgressPrefix() + QStringLiteral("1.4");
    for (int round = 0; round < kills; ++round) {
        const bool patched = round % 2 == 1;
        // Every other patch install is killed right when the copy appears;
        // of the rest, every other four right after a fork of a helper.
        const bool atCopy = patched && round % 4 == 3;
        const int atFork = !atCopy && (round / 4) % 2 == 0 ? 1 + int(random.bounded(quint32(forks[patched]))) : 0;
        // The whole group would take the helpers down with the install.
        const bool wholeGroup = round % 3 == 0 && atFork == 0;
        GroupLeader probe;
        startInstall(probe, targetDirectory, entries[3].toObject(), patched, atFork > 0 ? atFork : -1);
        const pid_t pid = static_cast<pid_t>(probe.processId());
        if (atCopy) {
            while (probe.state() != QProcess::NotRunning && !QFileInfo::exists(channel + QLatin1Char('/') + copyName))
                QThread::usleep(200);
        } else if (atFork > 0) {
            while (processState(pid) != 'T' && !probe.waitForFinished(1)) { }
        } else {
            probe.waitForFinished(int(random.bounded(quint32(duration[patched] + 1))));
        }

        QString moment;
        if (probe.state() == QProcess::NotRunning) {
            moment = QStringLiteral("after the install ended");
        } else {
            if (atFork > 0)
                moment = QStringLiteral("right after fork %1 of %2")
                             .arg(atFork)
                             .arg(patched ? QStringLiteral("a patch install") : QStringLiteral("a full install"));
            else if (QFileInfo::exists(channel + QLatin1Char('/') + copyName))
                moment = QStringLiteral("during the base copy");
            else if (QFileInfo::exists(targetDirectory + QStringLiteral("/.feed")))
                moment = QStringLiteral("while writing the marker");
            else if (QFileInfo::exists(targetDirectory))
                moment = patched ? QStringLiteral("downloading patches or patching") : QStringLiteral("downloading or extracting");
            else
                moment = QStringLiteral("before the build folder existed");
            ::kill(wholeGroup ? -pid : pid, SIGKILL);
            ++killed;
            groupKills += wholeGroup ? 1 : 0;
            probe.waitForFinished(-1);
            // Helpers die with the install; the kernel gets a second.
            QThread::msleep(1000);
            const int left = processesInGroup(pid);
            if (left > 0) {
                std::printf("round %d: %d helpers alive a second after the kill (%s)\n", round, left, qPrintable(moment));
                ::kill(-pid, SIGKILL);
            }
            helpersLeft += left;
        }
        moments[moment] += 1;

        // What a rescan lists must be whole.
        const QList<LocalFeedItem> items = LocalApplicationsFeedLoader(root).start().value;
        for (const LocalFeedItem& item : items) {
            if (!holdsAll(filesOf(item.getInstallDir()), expected.value(item.getBuild()))) {
                ++incomplete;
                std::printf(
                    "round %d: build %s listed with incomplete files (%s)\n", round, qPrintable(item.getBuild()), qPrintable(moment));
            }
        }
        maxStaleFolders = qMax(maxStaleFolders, countEntries(temporary, ProgramTemporaryDir::namePrefix() + QLatin1Char('*')));

        // The next install succeeds and tidies up.
        if (!install(targetDirectory, entries[3].toObject(), patched)) {
            ++failedNextInstalls;
            std::printf("round %d: the next install failed (%s)\n", round, qPrintable(moment));
        }
        const QStringList leftFolders = QDir(temporary).entryList(
            { ProgramTemporaryDir::namePrefix() + QLatin1Char('*') }, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        if (!leftFolders.isEmpty())
            std::printf(
                "round %d: temporary folders left after the next install: %s\n", round, qPrintable(leftFolders.join(QLatin1Char(' '))));
        foldersAfterNextInstall += leftFolders.size();
        copiesAfterNextInstall += countEntries(channel, ApplicationPackagePatcher::copyInProgressPrefix() + QLatin1Char('*'));
        QDir(targetDirectory).removeRecursively();
    }
    publisher.kill();
    publisher.waitForFinished(-1);

    std::printf("seed %u: %d rounds, %d installs killed (%d of them with their whole process group)\n", seed, kills, killed, groupKills);
    for (auto it = moments.constBegin(); it != moments.constEnd(); ++it)
        std::printf("  %-32s %d\n", qPrintable(it.key()), it.value());
    std::printf("listed builds with incomplete files:        %d\n", incomplete);
    std::printf("helpers alive a second after a kill:         %d\n", helpersLeft);
    std::printf("next installs that failed:                   %d\n", failedNextInstalls);
    std::printf("most temporary folders left by kills:        %d\n", maxStaleFolders);
    std::printf("temporary folders left after next installs:  %d\n", foldersAfterNextInstall);
    std::printf("unfinished copies left after next installs:  %d\n", copiesAfterNextInstall);
    const bool clean
        = incomplete == 0 && helpersLeft == 0 && failedNextInstalls == 0 && foldersAfterNextInstall == 0 && copiesAfterNextInstall == 0;
    return clean ? 0 : 1;
}
