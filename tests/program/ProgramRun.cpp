#include "ProgramRun.h"

#include "support/ServiceAddresses.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {
constexpr int sanitizerExitCode = 23;
}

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
    QFile::setPermissions(home + QStringLiteral("/.runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    // A run that is given no publisher (ProgramRun::useServicesAt) still
    // looks up no name: its services are refused on this machine.
    pointServicesAt(environment, unansweredLocalServer());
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
    // The sanitizers end the process with a status of their own, never the
    // program's, so that a status can be told apart from the program's.
    m_environment.insert(
        QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=1:abort_on_error=0:exitcode=%1").arg(sanitizerExitCode));
    m_environment.insert(QStringLiteral("LSAN_OPTIONS"),
        QStringLiteral("suppressions=" AMBREL_SOURCE_DIR "/tests/program/program-leaks.supp:print_suppressions=0"));
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setStandardErrorFile(m_logDir.filePath(QStringLiteral("stderr.txt")));
}

ProgramRun::~ProgramRun() { stop(); }

void ProgramRun::start(const QStringList& arguments)
{
    startBare(QStringList { QStringLiteral("--log-path"), m_logDir.path() } + arguments);
}

void ProgramRun::startBare(const QStringList& arguments)
{
    m_process.setProcessEnvironment(m_environment);
    if (m_wrapper.isEmpty())
        m_process.start(m_program, arguments);
    else
        m_process.start(m_wrapper.first(), m_wrapper.mid(1) + QStringList { m_program } + arguments);
    m_process.waitForStarted();
}

int ProgramRun::exitCode() const
{
    if (!leakCheckerBroke())
        return m_process.exitCode();
    const QString text = log();
    if (!text.contains(QLatin1String("Application will exit now.")))
        return m_process.exitCode();
    const QRegularExpressionMatch status = QRegularExpression(QStringLiteral("Exit status (-?\\d+)")).match(text);
    const int ownStatus = status.hasMatch() ? status.captured(1).toInt() : 0;
    qWarning("The leak check at the program's exit broke down; its own exit status %d is taken from its log", ownStatus);
    return ownStatus;
}

bool ProgramRun::leakCheckerBroke() const
{
    if (m_process.state() != QProcess::NotRunning || m_process.exitStatus() != QProcess::NormalExit
        || m_process.exitCode() != sanitizerExitCode)
        return false;
    const QString errors = standardError();
    return errors.contains(QLatin1String("LeakSanitizer has encountered a fatal error"))
        && !errors.contains(QLatin1String("ERROR: LeakSanitizer: detected memory leaks"))
        && !errors.contains(QLatin1String("ERROR: AddressSanitizer"));
}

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
    return QStringLiteral("program %1\n--- log (end) ---\n%2\n--- standard error (end) ---\n%3\n")
        .arg(state, log().right(3000), errorText.right(3000));
}

bool ProgramRun::waitForLog(const QString& text, int timeoutMs)
{
    // The log is read whole at each look: one look every 20 ms, not one per
    // turn of the wait's loop, leaves the cores to the program.
    return waitUntilPaced([&] { return log().contains(text) || m_process.state() == QProcess::NotRunning; }, timeoutMs, 20)
        && log().contains(text);
}

bool ProgramRun::waitForExit(int timeoutMs)
{
    // A run that has already ended has nothing to wait for (the process
    // object answers false for it).
    return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(scaledTimeout(timeoutMs));
}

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

void ProgramRun::useServicesAt(const QString& server) { pointServicesAt(m_environment, server); }
