#include "ChooserUser.h"

#include "TestSupport.h"

#include <QProcessEnvironment>

ChooserUser::ChooserUser(const QString& title, const QStringList& steps, const QString& display)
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
    // When no answer got through, the dialog is asked to close as a window
    // manager would, so that the test fails on its checks instead of waiting
    // in the modal dialog for ever.
    const QString script = QStringLiteral("shown() { xdotool search --onlyvisible --name '^%1$' >/dev/null; }\n"
                                          "w=$(xdotool search --sync --onlyvisible --name '^%1$' | head -n1) || exit 1\n"
                                          "for attempt in 1 2 3 4 5 6 7 8; do\n"
                                          "  if [ $attempt = 1 ]; then %2; else %3; fi\n"
                                          "  for wait in 1 2 3 4 5 6 7 8 9 10; do shown || exit 0; sleep 0.3; done\n"
                                          "done\n"
                                          "while shown; do '%4' $w; sleep 1; done\n"
                                          "exit 1\n")
                               .arg(title, firstAttempt.join(QStringLiteral(" && ")), retry.join(QStringLiteral(" && ")),
                                   QStringLiteral(AMBREL_CLOSE_WINDOW));
    if (!display.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        m_process.setProcessEnvironment(environment);
    }
    m_process.start(QStringLiteral("timeout"), { QStringLiteral("150"), QStringLiteral("sh"), QStringLiteral("-c"), script });
    m_process.waitForStarted();
}

ChooserUser::~ChooserUser()
{
    if (!waitUntil([this] { return m_process.state() == QProcess::NotRunning; }, 30000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

int ChooserUser::exitCode()
{
    waitUntil([this] { return m_process.state() == QProcess::NotRunning; }, 180000);
    return m_process.exitCode();
}
