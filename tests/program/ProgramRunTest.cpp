#include "ProgramRun.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

// The status the tests read of a program run: the sanitizers' own status is
// never taken for the program's, except where the leak check broke down
// after the program's orderly end, whose log then holds its status.
TEST(ProgramRunStatus, TheProgramsOwnStatusWhereTheLeakCheckBrokeDown)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString program = folder.filePath(QStringLiteral("program.sh"));
    QFile script(program);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nprintf '%b' \"$TEST_LOG\" > \"$2/log.txt\"\nprintf '%b' \"$TEST_ERRORS\" >&2\nexit \"$TEST_STATUS\"\n");
    script.close();
    ASSERT_TRUE(script.setPermissions(script.permissions() | QFile::ExeOwner));

    const QString end = QStringLiteral("Shutting down CEF\\nApplication will exit now.\\n");
    const QString brokeDown = QStringLiteral("Tracer caught signal 11\\n==1==LeakSanitizer has encountered a fatal error.\\n");
    const struct {
        const char* what;
        QString log;
        QString errors;
        int status;
        int expected;
        bool broke;
    } cases[] = {
        { "a plain end", end, QString(), 0, 0, false },
        { "the program's failure", end, QString(), 1, 1, false },
        { "the checker broke after an orderly end", end, brokeDown, 23, 0, true },
        { "the checker broke after an end with a status", QStringLiteral("Exit status 1\\n") + end, brokeDown, 23, 1, true },
        { "the checker broke before the program's end", QStringLiteral("Shutting down CEF\\n"), brokeDown, 23, 23, true },
        { "a leak found", end, QStringLiteral("==1==ERROR: LeakSanitizer: detected memory leaks\\n") + brokeDown, 23, 23, false },
        { "another status with the checker's text", end, brokeDown, 1, 1, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramRun run(folder.path(), program);
        run.environment().insert(QStringLiteral("TEST_LOG"), c.log);
        run.environment().insert(QStringLiteral("TEST_ERRORS"), c.errors);
        run.environment().insert(QStringLiteral("TEST_STATUS"), QString::number(c.status));
        run.start();
        ASSERT_TRUE(run.waitForExit());
        EXPECT_EQ(run.leakCheckerBroke(), c.broke);
        EXPECT_EQ(run.exitCode(), c.expected);
    }
}
