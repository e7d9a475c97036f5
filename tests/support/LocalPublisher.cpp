/*
 * Runs the Python publisher as a child process that serves a temporary folder over HTTP on the
 * local machine, and calls the same script for one-off commands such as making keys, signing feeds
 * and building demo packages. start() has to succeed before url() or demoFeed() is used, because
 * both need the port the child reports. After that, tests steer the server through files: those
 * under the root are served, faults.json tells it what to get wrong, and requests.jsonl tells what
 * it was asked. The static methods need no running server.
 */
#include "support/LocalPublisher.h"

#include "support/PythonProgram.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMutex>
#include <QSaveFile>

#include <algorithm>
#include <map>
#include <memory>

namespace {

// The publisher signs its demo site before it listens: a second when the
// machine is idle, minutes when every core is taken.
constexpr int START_TIMEOUT_MS = 120000;
constexpr int COMMAND_TIMEOUT_MS = 120000;

// QSaveFile writes to a temporary file and renames it on commit, so the running server reads
// either the old contents or the new, never a part. A return before the commit leaves the old file
// in place.
bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(data) != data.size())
        return false;
    return file.commit();
}

} // namespace

LocalPublisher::LocalPublisher()
    : m_dir(QDir::tempPath() + QStringLiteral("/ambrel-publisher-XXXXXX"))
{
}

LocalPublisher::~LocalPublisher()
{
    // Asked to end first, then killed if it has not ended within five seconds.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

QString LocalPublisher::scriptPath() { return QStringLiteral(AMBREL_SOURCE_DIR "/tools/publisher/publisher.py"); }

// Returns only once the server has reported its port, so a request made after a true result finds
// it listening. On false, m_error says which step failed.
bool LocalPublisher::start(const QString& demoKeysDirectory, const QStringList& selfBuilds)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    QDir().mkpath(rootPath());
    m_process.setProgram(pythonProgram());
    QStringList arguments { scriptPath(), QStringLiteral("serve"), QStringLiteral("--root"), rootPath(), QStringLiteral("--faults"),
        m_dir.filePath(QStringLiteral("faults.json")), QStringLiteral("--request-log"), m_dir.filePath(QStringLiteral("requests.jsonl")) };
    if (!demoKeysDirectory.isEmpty())
        arguments << QStringLiteral("--demo-keys") << demoKeysDirectory;
    if (!selfBuilds.isEmpty())
        arguments << QStringLiteral("--self-builds") << selfBuilds.join(QLatin1Char(','));
    m_process.setArguments(arguments);
    // Standard output stays readable for the port line, while the publisher's errors appear among
    // the test's own.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
    if (!m_process.waitForStarted(START_TIMEOUT_MS)) {
        m_error = QStringLiteral("python3 did not start: ") + m_process.errorString();
        return false;
    }
    // Data may arrive in pieces, so a wait that succeeds does not yet mean a whole line. The
    // timeout applies to each wait, and a publisher that exits early ends the wait with a failure.
    while (!m_process.canReadLine()) {
        if (!m_process.waitForReadyRead(START_TIMEOUT_MS)) {
            m_error = QStringLiteral("the publisher did not report its port");
            return false;
        }
    }
    const QByteArray line = m_process.readLine().trimmed();
    bool ok = false;
    // "LISTENING " has ten characters, so "LISTENING 8080" leaves "8080" and the port 8080. Text
    // that is no number leaves ok false, and port 0 is refused as well.
    if (line.startsWith("LISTENING "))
        m_port = quint16(line.mid(10).toUInt(&ok));
    if (!ok || m_port == 0) {
        m_error = QStringLiteral("unexpected first line from the publisher: ") + QString::fromUtf8(line);
        return false;
    }
    return true;
}

QUrl LocalPublisher::url(const QString& path) const { return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path)); }

QString LocalPublisher::rootPath() const { return m_dir.filePath(QStringLiteral("root")); }

// Unlike in url(), the path is relative to the root and takes no leading slash. Folders on the way
// are made.
bool LocalPublisher::putFile(const QString& path, const QByteArray& data) const
{
    return writeFile(rootPath() + QLatin1Char('/') + path, data);
}

bool LocalPublisher::setModificationTime(const QString& path, const QDateTime& time) const
{
    QFile file(rootPath() + QLatin1Char('/') + path);
    // Setting the time needs an open file, and WriteOnly alone would empty it.
    if (!file.open(QIODevice::ReadWrite))
        return false;
    return file.setFileTime(time, QFileDevice::FileModificationTime);
}

Result<QJsonObject> LocalPublisher::demoFeed(const QStringList& selfBuilds) const
{
    QTemporaryDir work;
    if (!work.isValid())
        return errorResult("no temporary folder");
    const QString path = work.filePath(QStringLiteral("demo-feed.json"));
    // The feed's addresses are built on this server's port, so a feed made before start() would
    // point nowhere.
    const Result<QByteArray> made = runCommand({ QStringLiteral("demo-feed"), path, QStringLiteral("--base-url"), url(QString()).toString(),
        QStringLiteral("--self-builds"), selfBuilds.join(QLatin1Char(',')) });
    if (!made.ok)
        return errorResult(made.error);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return errorResult(QStringLiteral("cannot read ") + path);
    return valueResult(QJsonDocument::fromJson(file.readAll()).object());
}

Result<void> LocalPublisher::publishFeed(const QString& keysDirectory, const QString& path, const QJsonObject& feed) const
{
    const Result<QByteArray> signedFeed = signFeed(keysDirectory, QJsonDocument(feed).toJson(QJsonDocument::Compact));
    if (!signedFeed.ok)
        return errorResult(signedFeed.error);
    // Read before putFile() replaces the file, whose old time would be lost. It is invalid when
    // the path is published for the first time.
    const QDateTime replaced = QFileInfo(rootPath() + QLatin1Char('/') + path).lastModified().toUTC();
    if (!putFile(path, signedFeed.value))
        return errorResult(QStringLiteral("cannot write ") + path);
    // Last-Modified is in whole seconds and a refresh asks "modified since":
    // a feed replaced within the second of the one before would look
    // unchanged, so each one is dated at least a second after it.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A feed dated 12:00:00.4 and replaced at 12:00:00.9 gets 12:00:01.4, so the whole second
    // moves from 00 to 01. Several replacements in quick succession each add a second, and the
    // date may run ahead of the clock.
    const QDateTime dated = replaced.isValid() ? std::max(now, replaced.addSecs(1)) : now;
    if (!setModificationTime(path, dated))
        return errorResult(QStringLiteral("cannot date ") + path);
    return valueResult();
}

bool LocalPublisher::setFaults(const QJsonObject& faults) const
{
    // The same path that start() passed as --faults.
    return writeFile(m_dir.filePath(QStringLiteral("faults.json")), QJsonDocument(faults).toJson());
}

QJsonArray LocalPublisher::requests() const
{
    QJsonArray result;
    QFile file(m_dir.filePath(QStringLiteral("requests.jsonl")));
    // No log yet means no requests, not an error.
    if (!file.open(QIODevice::ReadOnly))
        return result;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.isEmpty())
            result.append(QJsonDocument::fromJson(line).object());
    }
    return result;
}

Result<QByteArray> LocalPublisher::runCommand(const QStringList& arguments)
{
    QProcess process;
    process.start(pythonProgram(), QStringList { scriptPath() } + arguments);
    // A program that could not start, ran too long, crashed or returned another code than 0 all
    // end here. The kill matters only for one still running; the error carries what it wrote to
    // standard error.
    if (!process.waitForFinished(COMMAND_TIMEOUT_MS) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        process.kill();
        return errorResult(QStringLiteral("publisher ") + arguments.join(QLatin1Char(' ')) + QStringLiteral(" failed: ")
            + QString::fromUtf8(process.readAllStandardError()));
    }
    return valueResult(process.readAllStandardOutput());
}

Result<void> LocalPublisher::demoChain(const QString& root, const QString& baseUrl, const QString& tool, const QStringList& builds)
{
    // Making the packages and patches takes the publisher seconds of CPU, and
    // a test folder asks for the same chain in case after case: it is made
    // once, under an address no test serves, and copied with the caller's.
    static const QByteArray madeBase = QByteArrayLiteral("http://demo-chain.invalid");
    static QMutex mutex;
    static std::map<QString, std::unique_ptr<QTemporaryDir>> made;
    // Held for the whole call: a second thread asking for the same chain waits for the first to
    // make it instead of making it again, and no one reads the map while it changes.
    const QMutexLocker locker(&mutex);
    // The order of the builds is part of the key, so "1,2" and "2,1" are made separately.
    const QString key = tool + QLatin1Char(' ') + builds.join(QLatin1Char(','));
    auto chain = made.find(key);
    if (chain == made.end()) {
        auto folder = std::make_unique<QTemporaryDir>();
        if (!folder->isValid())
            return errorResult(QStringLiteral("no temporary folder for the demo chain"));
        const Result<QByteArray> ran = runCommand({ QStringLiteral("demo-chain"), folder->path(), QStringLiteral("--base-url"),
            QString::fromLatin1(madeBase), QStringLiteral("--tool"), tool, QStringLiteral("--builds"), builds.join(QLatin1Char(',')) });
        if (!ran.ok)
            return errorResult(ran.error);
        // Stored only after the command succeeded: after a failure the folder goes with its
        // pointer and the next call tries again. The map keeps a stored folder until the program
        // ends.
        chain = made.emplace(key, std::move(folder)).first;
    }
    const QDir packages(chain->second->filePath(QStringLiteral("packages")));
    for (const QString& name : packages.entryList(QDir::Files)) {
        QFile package(packages.filePath(name));
        if (!package.open(QIODevice::ReadOnly) || !writeFile(root + QStringLiteral("/packages/") + name, package.readAll()))
            return errorResult(QStringLiteral("cannot copy the demo package ") + name);
    }
    QFile document(chain->second->filePath(QStringLiteral("demo-chain.json")));
    if (!document.open(QIODevice::ReadOnly))
        return errorResult(QStringLiteral("no demo-chain.json"));
    QByteArray text = document.readAll();
    QByteArray base = baseUrl.toUtf8();
    while (base.endsWith('/'))
        base.chop(1);
    text.replace(madeBase, base);
    // Dated now, as a chain made for this call would be.
    QJsonObject copy = QJsonDocument::fromJson(text).object();
    // Qt's format stops at milliseconds, and the added zeros make six decimals: ".123" becomes
    // ".123000Z".
    copy.insert(QStringLiteral("feed_generation_time"),
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz")) + QStringLiteral("000Z"));
    if (!writeFile(root + QStringLiteral("/demo-chain.json"), QJsonDocument(copy).toJson()))
        return errorResult(QStringLiteral("cannot write demo-chain.json"));
    return valueResult();
}

Result<void> LocalPublisher::makeKeys(const QString& directory)
{
    const Result<QByteArray> result = runCommand({ QStringLiteral("keys"), directory, QStringLiteral("--bits"), QStringLiteral("2048") });
    if (!result.ok)
        return errorResult(result.error);
    return valueResult();
}

Result<QByteArray> LocalPublisher::signFeed(const QString& keysDirectory, const QByteArray& json)
{
    // Input and output live in a folder that is removed on return, so the signed bytes are read
    // into memory before that.
    QTemporaryDir work;
    if (!work.isValid())
        return errorResult("no temporary folder");
    const QString input = work.filePath(QStringLiteral("feed.json"));
    const QString output = work.filePath(QStringLiteral("feed.xz.signed"));
    if (!writeFile(input, json))
        return errorResult(QStringLiteral("cannot write ") + input);
    const Result<QByteArray> signing = runCommand({ QStringLiteral("sign"), QStringLiteral("--keys"), keysDirectory, input, output });
    if (!signing.ok)
        return errorResult(signing.error);
    QFile file(output);
    if (!file.open(QIODevice::ReadOnly))
        return errorResult(QStringLiteral("cannot read ") + output);
    return valueResult(file.readAll());
}

// Works on copies, so the feed passed in stays as it was and fields other than the entries are
// carried over. A count beyond the end takes what there is: 5 of 3 entries gives 3, and 0 gives an
// empty list. Without an edit function the entries are copied unchanged.
QJsonObject LocalPublisher::withFirstEntries(const QJsonObject& feed, int count, const std::function<void(QJsonObject&)>& edit)
{
    const QJsonArray all = feed.value(QStringLiteral("entries")).toArray();
    QJsonArray entries;
    for (int i = 0; i < count && i < all.size(); ++i) {
        QJsonObject entry = all.at(i).toObject();
        if (edit)
            edit(entry);
        entries.append(entry);
    }
    QJsonObject first = feed;
    first.insert(QStringLiteral("entries"), entries);
    return first;
}
