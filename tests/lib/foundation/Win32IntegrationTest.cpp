#include "foundation/Win32Integration.h"

#include "foundation/Build.h"
#include "foundation/Constants.h"
#include "foundation/Win32IntegrationBackendLinux.h"
#include "support/MessageRecorder.h"
#include "support/ReadOnlyFolder.h"
#include "support/ScopedEnvironment.h"
#include "support/ScopedPlatformOverride.h"
#include "support/Win32IntegrationTestBackend.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

using Hive = Win32Integration::RegistryHive;

class RecordingBackend : public Win32IntegrationBackendLinux {
public:
    QString readRegValue(const RegistryHive& hive, const QString& path, const QString& name) override
    {
        calls << QStringLiteral("read %1 %2 %3").arg(static_cast<int>(hive)).arg(path, name);
        return QStringLiteral("stored");
    }
    void writeRegValue(const RegistryHive& hive, const QString& path, const QString& name, const QString& value) override
    {
        calls << QStringLiteral("write %1 %2 %3 %4").arg(static_cast<int>(hive)).arg(path, name, value);
    }
    QStringList calls;
};

// Points the user's Applications location into a temporary folder.
class TemporaryApplicationsLocation {
public:
    TemporaryApplicationsLocation() { m_environment.set("XDG_DATA_HOME", m_root.path().toUtf8()); }

    QString path() const { return m_root.path() + QStringLiteral("/applications"); }

    QStringList allEntries() const
    {
        QStringList entries;
        QDirIterator it(m_root.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            entries << it.next();
        return entries;
    }

private:
    QTemporaryDir m_root;
    ScopedEnvironment m_environment;
};

QString text(const Result<void>& result) { return result.ok ? QStringLiteral("ok") : QStringLiteral("error: ") + result.error; }

QString text(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString startMenuLink(const TemporaryApplicationsLocation& applications)
{
    return applications.path() + QStringLiteral("/Halvorn Ambrel/Halvorn Ambrel.lnk");
}

QStringList writeTexts(const Win32IntegrationTestBackend& backend)
{
    QStringList texts;
    for (const auto& write : backend.writes())
        texts << QStringLiteral("%1|%2|%3|%4").arg(static_cast<int>(write.hive)).arg(write.path, write.name, write.value);
    return texts;
}

} // namespace

TEST(Win32IntegrationTest, EveryOperationGivesItsFixedResultOffWindows)
{
    EXPECT_EQ(static_cast<int>(Hive::LocalMachine), 0);
    EXPECT_EQ(static_cast<int>(Hive::CurrentUser), 1);

    TemporaryApplicationsLocation applications;
    QTemporaryDir files;
    const QString source = files.filePath(QStringLiteral("source.txt"));
    QFile(source).open(QIODevice::WriteOnly);
    const QString destination = files.filePath(QStringLiteral("destination.txt"));
    const QString key = QStringLiteral("SOFTWARE\\Halvorn");

    struct Row {
        const char* operation;
        std::function<QString()> call;
        QString expected;
    };
    const QList<Row> rows {
        { "runProcessElevated", [] { return text(Win32Integration::runProcessElevated(QStringLiteral("/bin/true"), {}, QString())); },
            QStringLiteral("error: runProcessElevated is unsupported on non-Windows OS") },
        { "startProcess",
            [] {
                const auto started = Win32Integration::startProcess(QStringLiteral("/bin/true"), {}, QString());
                return QStringLiteral("%1 %2 pid %3").arg(text(started.ok), started.error).arg(started.value);
            },
            QStringLiteral("false Win32::startProcess is unsupported on non-Windows OS pid 0") },
        { "getCurrentUserEnvironment",
            [] {
                const auto environment = Win32Integration::getCurrentUserEnvironment();
                return QStringLiteral("%1 %2 empty %3").arg(text(environment.ok), environment.error, text(environment.value.isEmpty()));
            },
            QStringLiteral("false getCurrentUserEnvironment is unsupported on non-Windows OS empty true") },
        { "copyFile", [&] { return text(Win32Integration::copyFile(source, destination, true)); },
            QStringLiteral("error: Win32Integration::copyFile is unsupported on non-Windows OS") },
        { "moveFile",
            [&] {
                return text(Win32Integration::moveFile(source, destination, true)) + QLatin1Char(' ')
                    + text(QFile::exists(source) && !QFile::exists(destination));
            },
            QStringLiteral("false true") },
        { "processHasAtLeastOneVisibleWindow", [] { return text(Win32Integration::processHasAtLeastOneVisibleWindow(1)); },
            QStringLiteral("false") },
        { "isRemoteDesktopSession", [] { return text(Win32Integration::isRemoteDesktopSession()); }, QStringLiteral("false") },
        { "isUnrestrictedConnection", [] { return text(Win32Integration::isUnrestrictedConnection()); }, QStringLiteral("true") },
        { "isX86OnlyWindows", [] { return text(Win32Integration::isX86OnlyWindows()); }, QStringLiteral("false") },
        { "extractIcon", [] { return text(Win32Integration::extractIcon(QStringLiteral("/bin/sh")).isNull()); }, QStringLiteral("true") },
        { "readShortcutTarget", [&] { return text(Win32Integration::readShortcutTarget(source).has_value()); }, QStringLiteral("false") },
        { "writeRegValue then readRegValue",
            [&] {
                Win32Integration::writeRegValue(Hive::CurrentUser, key, QStringLiteral("a"), QStringLiteral("b"));
                return Win32Integration::readRegValue(Hive::CurrentUser, key, QStringLiteral("a"));
            },
            QString() },
        { "deleteRegValue",
            [&] {
                Win32Integration::deleteRegValue(Hive::CurrentUser, key, QStringLiteral("a"));
                return QStringLiteral("done");
            },
            QStringLiteral("done") },
        { "listRegKeys", [] { return Win32Integration::listRegKeys(Hive::LocalMachine, QStringLiteral("SOFTWARE")).join(','); },
            QString() },
        { "listRegValues", [&] { return Win32Integration::listRegValues(Hive::CurrentUser, key).join(','); }, QString() },
        { "registerProtocolHandler",
            [] { return text(Win32Integration::registerProtocolHandler(QStringLiteral("ambrel"), QStringLiteral("/opt/a/ambrel"))); },
            QStringLiteral("true") },
        { "convertArgListToString",
            [] {
                return Win32Integration::convertArgListToString({ QStringLiteral("a"), QStringLiteral("b c") });
            },
            QStringLiteral("a \"b c\"") },
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.call(), row.expected) << row.operation;

    // The parameterless Start-menu and autorun operations touch nothing and say nothing.
    MessageRecorder messages;
    Win32Integration::ensureStartMenuShortcut();
    Win32Integration::removeStartMenuShortcut();
    Win32Integration::ensureAutoRunEntry();
    Win32Integration::removeAutoRunEntry();
    EXPECT_TRUE(applications.allEntries().isEmpty()) << applications.allEntries().join('\n').toStdString();
    for (QtMsgType type : { QtDebugMsg, QtInfoMsg, QtWarningMsg, QtCriticalMsg })
        EXPECT_TRUE(messages.messages(type).isEmpty()) << messages.messages(type).join('\n').toStdString();

    // A shortcut gets its folder but no link file; removal deletes the file.
    Win32Integration::ensureShortcut(QStringLiteral("Tools/Tool.lnk"), QStringLiteral("A tool"), QStringLiteral("/opt/tool"));
    EXPECT_TRUE(QDir(applications.path() + QStringLiteral("/Tools")).exists());
    EXPECT_FALSE(QFile::exists(applications.path() + QStringLiteral("/Tools/Tool.lnk")));
    QFile(applications.path() + QStringLiteral("/Tools/Old.lnk")).open(QIODevice::WriteOnly);
    Win32Integration::removeShortcut(QStringLiteral("Tools/Old.lnk"));
    EXPECT_FALSE(QFile::exists(applications.path() + QStringLiteral("/Tools/Old.lnk")));
}

TEST(Win32IntegrationTest, ConvertArgListToStringQuotesForTheWindowsParser)
{
    struct Row {
        QStringList arguments;
        QString expected;
    };
    const QList<Row> rows {
        { {}, QString() },
        { { QStringLiteral("plain") }, QStringLiteral("plain") },
        { { QStringLiteral("word"), QStringLiteral("with space") }, QStringLiteral("word \"with space\"") },
        { { QStringLiteral("tab\there") }, QStringLiteral("\"tab\there\"") },
        { { QStringLiteral("line\nfeed"), QStringLiteral("vertical\vtab") }, QStringLiteral("\"line\nfeed\" \"vertical\vtab\"") },
        { { QStringLiteral("say \"hi\"") }, QStringLiteral("\"say \\\"hi\\\"\"") },
        { { QStringLiteral("a\"b") }, QStringLiteral("\"a\\\"b\"") },
        // Backslashes before a quote: doubled plus one, the quote kept.
        { { QStringLiteral("x \\\\\"y") }, QStringLiteral("\"x \\\\\\\\\\\"y\"") },
        // Backslashes at the end of a quoted argument: doubled.
        { { QStringLiteral("C:\\Program Files\\") }, QStringLiteral("\"C:\\Program Files\\\\\"") },
        { { QStringLiteral("x y\\\\\\") }, QStringLiteral("\"x y\\\\\\\\\\\\\"") },
        // Backslashes before any other character stay as they are.
        { { QStringLiteral("C:\\a b\\\\c") }, QStringLiteral("\"C:\\a b\\\\c\"") },
        // Unquoted arguments are never touched.
        { { QStringLiteral("C:\\dir\\") }, QStringLiteral("C:\\dir\\") },
        // An empty argument leaves only its separating space.
        { { QString(), QStringLiteral("word") }, QStringLiteral(" word") },
        { { QStringLiteral("word"), QString() }, QStringLiteral("word ") },
        { { QString() }, QString() },
    };
    for (const Row& row : rows)
        EXPECT_EQ(Win32Integration::convertArgListToString(row.arguments), row.expected)
            << row.arguments.join(QLatin1Char('|')).toStdString();
}

TEST(Win32IntegrationTest, RegisterProtocolHandlerMakesThreeUserWritesInOrder)
{
    Win32IntegrationTestBackend backend;
    ScopedPlatformOverride windows(OS::Platform::Windows);

    // The executable's quote stays as it is inside the added quotes.
    EXPECT_TRUE(Win32Integration::registerProtocolHandler(QStringLiteral("halvorn"), QStringLiteral("/opt/my \"apps\"/ambrel.exe")));
    EXPECT_EQ(writeTexts(backend),
        QStringList({
            QStringLiteral("1|Software\\Classes\\halvorn||\"URL: halvorn Protocol\""),
            QStringLiteral("1|Software\\Classes\\halvorn|URL Protocol|\"\""),
            QStringLiteral("1|Software\\Classes\\halvorn\\shell\\open\\command||\"\\opt\\my \"apps\"\\ambrel.exe\" \"%1\""),
        }));
    EXPECT_EQ(
        Win32Integration::readRegValue(Hive::CurrentUser, QStringLiteral("SOFTWARE\\CLASSES\\halvorn"), QStringLiteral("URL Protocol")),
        "\"\"");
    EXPECT_EQ(Win32Integration::listRegKeys(Hive::CurrentUser, QStringLiteral("Software\\Classes\\halvorn")), QStringList { "shell" });
    EXPECT_TRUE(Win32Integration::listRegKeys(Hive::LocalMachine, QStringLiteral("Software\\Classes")).isEmpty());
}

TEST(Win32IntegrationTest, AutorunAndStartMenuEntriesOnWindows)
{
    Win32IntegrationTestBackend backend;
    TemporaryApplicationsLocation applications;
    ScopedPlatformOverride windows(OS::Platform::Windows);
    const QString executable = QCoreApplication::applicationFilePath();
    const QString nativeExecutable = QString(executable).replace(QLatin1Char('/'), QLatin1Char('\\'));

    MessageRecorder messages;
    Win32Integration::ensureAutoRunEntry();
    const QString value = QLatin1Char('"') + nativeExecutable + QStringLiteral("\" --minimize");
    EXPECT_EQ(Win32Integration::readRegValue(Hive::CurrentUser, AUTORUN_REGISTRY_PATH, AUTORUN_REGISTRY_ENTRY_NAME), value);
    EXPECT_EQ(
        writeTexts(backend), QStringList { QStringLiteral("1|%1|%2|%3").arg(AUTORUN_REGISTRY_PATH, AUTORUN_REGISTRY_ENTRY_NAME, value) });
    Win32Integration::removeAutoRunEntry();
    EXPECT_TRUE(Win32Integration::listRegValues(Hive::CurrentUser, AUTORUN_REGISTRY_PATH).isEmpty());
    const QStringList info = messages.messages(QtInfoMsg);
    ASSERT_EQ(info.size(), 2);
    EXPECT_TRUE(info.at(0).startsWith("ensureAutoRunEntry: Creating autorun entry")) << info.at(0).toStdString();
    EXPECT_TRUE(info.at(1).startsWith("removeAutoRunEntry: Removing autorun entry")) << info.at(1).toStdString();

    Win32Integration::ensureStartMenuShortcut();
    const auto link = Win32Integration::readShortcutTarget(startMenuLink(applications));
    ASSERT_TRUE(link.has_value()) << applications.allEntries().join('\n').toStdString();
    EXPECT_EQ(link->first, nativeExecutable);
    EXPECT_EQ(
        link->second, QStringLiteral("Launches Halvorn IDEs and allows opening projects via links. (version %1)").arg(Build::Version));

    Win32Integration::removeStartMenuShortcut();
    EXPECT_FALSE(QFile::exists(startMenuLink(applications)));
    EXPECT_TRUE(QDir(applications.path() + QStringLiteral("/Halvorn Ambrel")).exists());
}

TEST(Win32IntegrationTest, ShortcutIntoAnUnwritableFolderIsSkippedWithAWarning)
{
    Win32IntegrationTestBackend backend;
    TemporaryApplicationsLocation applications;
    QDir().mkpath(applications.path());
    ReadOnlyFolder readOnly(applications.path());
    if (!readOnly.isEffective())
        GTEST_SKIP() << "permissions are not enforced here";

    MessageRecorder messages;
    Win32Integration::ensureShortcut(QStringLiteral("Tools/Tool.lnk"), QStringLiteral("A tool"), QStringLiteral("/opt/tool"));
    EXPECT_EQ(messages.messages(QtWarningMsg).size(), 1);
    EXPECT_TRUE(messages.messages(QtWarningMsg).value(0).startsWith("Unable to create lnk parent dir"))
        << messages.messages(QtWarningMsg).join('\n').toStdString();
    EXPECT_TRUE(messages.messages(QtInfoMsg).isEmpty());
}

TEST(Win32IntegrationTest, InstalledBackendAnswersUntilRemoved)
{
    RecordingBackend recording;
    Win32IntegrationBackend* previous = Win32Integration::setBackend(&recording);
    ASSERT_NE(previous, nullptr);

    Win32Integration::writeRegValue(Hive::CurrentUser, QStringLiteral("K"), QStringLiteral("n"), QStringLiteral("v"));
    EXPECT_EQ(Win32Integration::readRegValue(Hive::LocalMachine, QStringLiteral("K"), QStringLiteral("n")), "stored");
    EXPECT_EQ(recording.calls, QStringList({ QStringLiteral("write 1 K n v"), QStringLiteral("read 0 K n") }));

    EXPECT_EQ(Win32Integration::setBackend(nullptr), &recording);
    EXPECT_EQ(Win32Integration::readRegValue(Hive::LocalMachine, QStringLiteral("K"), QStringLiteral("n")), QString());
    EXPECT_EQ(recording.calls.size(), 2);
}

TEST(Win32IntegrationTest, TestBackendMovesByRenameUnlessToldToFail)
{
    Win32IntegrationTestBackend backend;
    QTemporaryDir files;
    const QString a = files.filePath(QStringLiteral("a")), b = files.filePath(QStringLiteral("b")), c = files.filePath(QStringLiteral("c"));
    QFile(a).open(QIODevice::WriteOnly);
    QFile(c).open(QIODevice::WriteOnly);

    EXPECT_FALSE(Win32Integration::moveFile(a, c, false));
    EXPECT_TRUE(Win32Integration::moveFile(a, b, false));
    EXPECT_TRUE(QFile::exists(b) && !QFile::exists(a));
    EXPECT_TRUE(Win32Integration::moveFile(b, c, true));
    backend.failMovesFrom(c);
    EXPECT_FALSE(Win32Integration::moveFile(c, a, true));
    EXPECT_TRUE(QFile::exists(c));
}
