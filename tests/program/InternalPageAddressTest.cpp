/*
 * Runs the program once per case, each time with a settings file in a fresh temporary home that
 * names a page address. The settings are written before the start, and the program's log then
 * shows which address it opened. A case passes when the expected address is logged and the other
 * one is not.
 */
#include "ProgramRun.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

TEST(BrowserHostWindow, OnlyASnapshotOpensTheInternalPageAddressOfTheSettings)
{
    const struct {
        const char* program;
        const char* address;
        const char* opened;
    } cases[] = {
        { AMBREL_PROGRAM, "http://127.0.0.1:9/internal-page", "qrc://ui/" },
        { AMBREL_SNAPSHOT_PROGRAM, "http://127.0.0.1:9/internal-page", "http://127.0.0.1:9/internal-page" },
        // The page gets the program's API: plain http to another machine or
        // a local file is no page address.
        { AMBREL_SNAPSHOT_PROGRAM, "http://0.0.0.0:9/internal-page", "qrc://ui/" },
        { AMBREL_SNAPSHOT_PROGRAM, "file:///tmp/internal-page.html", "qrc://ui/" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        QTemporaryDir home;
        const QString settingsFolder = home.filePath(QStringLiteral(".local/share/Halvorn/Ambrel"));
        QDir().mkpath(settingsFolder);
        QFile settings(settingsFolder + QStringLiteral("/.settings.json"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        // The raw strings supply the JSON quotes around the address, which goes in unescaped and
        // so must hold no quote or backslash.
        settings.write(QByteArray(R"({"internal": {"ui": {"url": ")") + c.address + R"("}}})");
        // Closing flushes the buffered JSON to disk before the program starts.
        settings.close();
        ProgramRun program(home.path(), QString::fromLatin1(c.program));
        program.start();
        const QString opened = QStringLiteral("OnBeforeBrowse url= ") + QString::fromLatin1(c.opened);
        EXPECT_TRUE(program.waitForLog(opened, 60000)) << c.program;
        const bool ownPage = QString::fromLatin1(c.opened) == QLatin1String("qrc://ui/");
        EXPECT_FALSE(program.log().contains(QStringLiteral("OnBeforeBrowse url= ") + (ownPage ? c.address : "qrc")));
    }
}
