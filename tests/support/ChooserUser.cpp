#include "ChooserUser.h"

#include "TestSupport.h"

#include <QProcessEnvironment>

ChooserUser::ChooserUser(const QString& title, const QStringList& steps, const QString& display)
{
    QString answer;
    for (const QString& step : steps) {
        if (step.startsWith(QLatin1String("type:")))
            answer += QStringLiteral(" && { [ $attempt = 1 ] || xdotool key ctrl+a; } && xdotool type --delay 20 '%1'").arg(step.mid(5));
        else
            answer += QStringLiteral(" && sleep 0.3 && xdotool key %1").arg(step);
    }
    const QString script = QStringLiteral("shown() { xdotool search --onlyvisible --name '^%1$' >/dev/null; }\n"
                                          "w=$(xdotool search --sync --onlyvisible --name '^%1$' | head -n1) || exit 1\n"
                                          "for attempt in 1 2 3 4 5 6 7 8; do\n"
                                          "  timeout 5 xdotool windowfocus --sync $w %2\n"
                                          "  for wait in 1 2 3 4 5 6 7 8 9 10; do shown || exit 0; sleep 0.3; done\n"
                                          "done\n"
                                          "exit 1\n")
                               .arg(title, answer);
    if (!display.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        m_process.setProcessEnvironment(environment);
    }
    m_process.start(QStringLiteral("timeout"), { QStringLiteral("90"), QStringLiteral("sh"), QStringLiteral("-c"), script });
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
    waitUntil([this] { return m_process.state() == QProcess::NotRunning; }, 120000);
    return m_process.exitCode();
}
