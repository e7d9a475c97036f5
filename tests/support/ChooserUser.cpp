#include "ChooserUser.h"

#include "TestSupport.h"

#include <cstdio>

namespace {
// The chooser's windows by their exact title, for the shell.
QString windowsTitled(const QString& title, const QString& options = QString())
{
    return QStringLiteral("xdotool search %1 --onlyvisible --name '^%2$'").arg(options, title);
}
} // namespace

ChooserUser::ChooserUser(const QString& title, const QStringList& steps, const QString& display, int deadlineMs)
    : m_title(title)
    , m_environment(QProcessEnvironment::systemEnvironment())
{
    // Each step is one xdotool run that focuses the dialog and then types:
    // the X server is shared with other tests, whose windows may take the
    // focus between two runs. A retry first selects what an earlier attempt
    // may have typed.
    const QString focusAnd = QStringLiteral("timeout 20 xdotool windowfocus --sync $w ");
    QStringList firstAttempt;
    QStringList retry;
    for (const QString& step : steps) {
        if (step.startsWith(QLatin1String("type:"))) {
            const QString text = focusAnd + QStringLiteral("sleep 0.3 type --delay 20 '%1'").arg(step.mid(5));
            firstAttempt << text;
            retry << focusAnd + QStringLiteral("key ctrl+a") << text;
        } else {
            firstAttempt << focusAnd + QStringLiteral("sleep 0.3 key %1").arg(step);
            retry << focusAnd + QStringLiteral("sleep 0.3 key %1").arg(step);
        }
    }
    // A search that could not reach the display counts as the dialog still
    // shown: only its absence is an answer.
    // When no answer got through, the dialog is asked to close as a window
    // manager would, so that the test fails on its checks instead of waiting
    // in the modal dialog for ever.
    const QString script
        = QStringLiteral("shown() { [ -n \"$(%1 2>&1)\" ]; }\n"
                         "w=$(%2 | head -n1); [ -n \"$w\" ] || exit 1\n"
                         "for attempt in 1 2 3 4 5 6 7 8; do\n"
                         "  if [ $attempt = 1 ]; then %3; else %4; fi\n"
                         "  for wait in 1 2 3 4 5 6 7 8 9 10; do shown || exit 0; sleep 0.3; done\n"
                         "done\n"
                         "while shown; do '%5' $w; sleep 1; done\n"
                         "exit 1\n")
              .arg(windowsTitled(title), windowsTitled(title, QStringLiteral("--sync")), firstAttempt.join(QStringLiteral(" && ")),
                  retry.join(QStringLiteral(" && ")), QStringLiteral(AMBREL_CLOSE_WINDOW));
    if (!display.isEmpty())
        m_environment.insert(QStringLiteral("DISPLAY"), display);
    m_process.setProcessEnvironment(m_environment);
    QObject::connect(&m_deadline, &QTimer::timeout, [this] { giveUp(); });
    QObject::connect(&m_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), [this](int code, QProcess::ExitStatus status) {
        if (status == QProcess::NormalExit && code == 0)
            m_deadline.stop();
    });
    m_deadline.setSingleShot(true);
    m_deadline.start(scaledTimeout(deadlineMs));
    m_process.start(QStringLiteral("timeout"), { QStringLiteral("150"), QStringLiteral("sh"), QStringLiteral("-c"), script });
    m_process.waitForStarted();
}

void ChooserUser::giveUp()
{
    if (m_process.state() != QProcess::NotRunning) {
        std::fprintf(stderr, "The chooser \"%s\" was not answered in time: closing it.\n", qPrintable(m_title));
        m_process.terminate(); // timeout passes it on to the whole script
    }
    QProcess closer;
    closer.setProcessEnvironment(m_environment);
    closer.setProgram(QStringLiteral("sh"));
    closer.setArguments({ QStringLiteral("-c"),
        QStringLiteral("for w in $(%1); do '%2' $w; done").arg(windowsTitled(m_title), QStringLiteral(AMBREL_CLOSE_WINDOW)) });
    closer.setStandardOutputFile(QProcess::nullDevice());
    closer.startDetached();
    m_deadline.start(2000);
}

ChooserUser::~ChooserUser()
{
    m_deadline.stop();
    if (!waitUntil([this] { return m_process.state() == QProcess::NotRunning; }, 30000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

int ChooserUser::exitCode()
{
    waitUntil([this] { return m_process.state() == QProcess::NotRunning; }, 180000);
    const bool answered = m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    if (!answered)
        std::fprintf(stderr, "The chooser's user ended without an answer through:\n%s\n", m_process.readAllStandardError().constData());
    return answered ? 0 : (m_process.exitCode() ? m_process.exitCode() : 1);
}
