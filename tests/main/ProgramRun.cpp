/*
 * Runs a program as a child process in a home folder of its own and gives tests its log, its
 * standard error and its end state. The constructor settles the environment and the standard error
 * file, start() or startBare() launches, the wait methods block on the log or on the end of the
 * process, and the destructor stops whatever still runs.
 */
#include "ProgramRun.h"

#include "support/TestSupport.h"

#include <QDir>
#include <QFile>

// Inherited variables such as PATH pass through; just the names inserted here are replaced. A
// caller can insert over the result, as the constructor below does with ASAN_OPTIONS.
QProcessEnvironment privateHomeEnvironment(const QString& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/.runtime"));
    QDir().mkpath(home + QStringLiteral("/.runtime"));
    // The program runs where it was built: with no installed copy it would
    // install itself into this folder and hand over to that copy.
    QDir().mkpath(home + QStringLiteral("/.local/share/Halvorn/Ambrel/bin"));
    // mkpath() leaves the rights to the umask, so they are narrowed afterwards: a runtime folder
    // has to be accessible to its owner alone (0700).
    QFile::setPermissions(home + QStringLiteral("/.runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    // Test helpers run here are not checked for leaks; the program's runs are.
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0:abort_on_error=0"));
    return environment;
}

ProgramRun::ProgramRun(const QString& home, const QString& program)
    : m_program(program)
    , m_environment(privateHomeEnvironment(home))
{
    // A leak of the program's own at exit makes its exit status non-zero;
    // the libraries' own are suppressed, each with its reason.
    m_environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=1:abort_on_error=0"));
    m_environment.insert(QStringLiteral("LSAN_OPTIONS"),
        QStringLiteral("suppressions=" AMBREL_SOURCE_DIR "/tests/main/program-leaks.supp:print_suppressions=0"));
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    // A file rather than a pipe: the text can be read while the program runs and after it has
    // ended.
    m_process.setStandardErrorFile(m_logDir.filePath(QStringLiteral("stderr.txt")));
}

ProgramRun::~ProgramRun() { stop(); }

void ProgramRun::start(const QStringList& arguments)
{
    m_process.setProcessEnvironment(m_environment);
    m_process.start(m_program, QStringList { QStringLiteral("--log-path"), m_logDir.path() } + arguments);
    m_process.waitForStarted();
}

// Passes the arguments exactly as given, without the --log-path that start() puts first.
void ProgramRun::startBare(const QStringList& arguments)
{
    m_process.setProcessEnvironment(m_environment);
    m_process.start(m_program, arguments);
    m_process.waitForStarted();
}

// Gives an empty string while the file can't be opened, so waitForLog() can poll before the log
// exists.
QString ProgramRun::log() const
{
    QFile file(logPath());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

QString ProgramRun::standardError() const
{
    QFile errors(m_logDir.filePath(QStringLiteral("stderr.txt")));
    return errors.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(errors.readAll()) : QString();
}

QString ProgramRun::diagnostics() const
{
    const QString errorText = standardError();
    const QString state = m_process.state() == QProcess::NotRunning
        ? QStringLiteral("ended (%1, exit code %2)").arg(crashed() ? QStringLiteral("crashed") : QStringLiteral("normal")).arg(exitCode())
        : QStringLiteral("running");
    // The three-argument arg() fills all places in one pass, so a "%2" inside the log text is not
    // taken for a placeholder.
    return QStringLiteral("program %1\n--- log (end) ---\n%2\n--- standard error (end) ---\n%3\n")
        .arg(state, log().right(3000), errorText.right(3000));
}

// The wait also ends when the process does, so a program that died early doesn't use up the
// timeout. The log is then read again, because the end alone is no success and the text may have
// been written just before it.
bool ProgramRun::waitForLog(const QString& text, int timeoutMs)
{
    return waitUntil([&] { return log().contains(text) || m_process.state() == QProcess::NotRunning; }, timeoutMs) && log().contains(text);
}

bool ProgramRun::waitForExit(int timeoutMs) { return m_process.waitForFinished(timeoutMs); }

// Asks first and kills after 10 seconds; the second wait collects the killed process.
void ProgramRun::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}
