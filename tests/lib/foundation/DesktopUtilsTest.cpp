/*
 * Tests the desktop helpers against surroundings made for each case: a search path holding just
 * small shell scripts, temporary folders and a live child process. FakeOpeners serves the tests
 * that start programs: started() tells from the capture files in the log folder what was launched,
 * the scripts write their arguments to record(), and log() gives the logged text. The scripts run
 * detached, so their record has to be polled, while started() can be read at once.
 */
#include "foundation/DesktopUtils.h"
#include "foundation/Logging.h"

#include "support/TestFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <iterator>
#include <vector>

namespace {

// A folder of stand-in openers that record how they were called, made the
// whole search path for the length of a test.
class FakeOpeners {
public:
    // The old values are saved in the initializer list, before the body replaces the variables.
    // The environment belongs to the whole process, so objects that live at the same time must be
    // destroyed in reverse order to restore it.
    explicit FakeOpeners(const QStringList& names, const QByteArray& desktop)
        : m_savedPath(qgetenv("PATH"))
        , m_savedDesktop(qgetenv("XDG_CURRENT_DESKTOP"))
    {
        for (const QString& name : names) {
            const QString path = m_bin.filePath(name);
            writeFile(path, "#!/bin/sh\necho \"${0##*/} $*\" >> '" + record().toUtf8() + "'\n");
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        // From here on an opener installed on the machine cannot be found by name, so the outcome
        // depends on the given names alone.
        qputenv("PATH", m_bin.path().toUtf8());
        qputenv("XDG_CURRENT_DESKTOP", desktop);
        // Logs go to this object's own folder; started() and log() read from there.
        initialize_logging(false, m_logs.path());
    }
    ~FakeOpeners()
    {
        // Qt's own handler is back before m_logs is destroyed and its folder removed, so no later
        // message goes to a log in it.
        qInstallMessageHandler(nullptr);
        qputenv("PATH", m_savedPath);
        qputenv("XDG_CURRENT_DESKTOP", m_savedDesktop);
    }

    QString record() const { return m_bin.filePath(QStringLiteral("record.txt")); }
    QString log() const { return readTextFile(QDir(m_logs.path()).filePath(QStringLiteral("log.txt"))); }

    // The openers started so far: every detached start leaves its capture
    // files before it returns.
    QStringList started() const
    {
        QStringList names;
        // An opener's name may hold dashes itself, so the suffix is cut off by its length. The
        // pattern is as long as a real time stamp: 27 characters, which leaves "xdg-open" of a
        // name with 35.
        for (const QString& file : QDir(m_logs.path()).entryList({ QStringLiteral("*-stdout.txt") }, QDir::Files, QDir::Name))
            names << file.left(file.size() - QStringLiteral("-yyyyMMdd-hhmmss-stdout.txt").size());
        return names;
    }

private:
    QTemporaryDir m_bin;
    QTemporaryDir m_logs;
    QByteArray m_savedPath;
    QByteArray m_savedDesktop;
};

} // namespace

TEST(DesktopUtilsTest, OpenUrlStartsTheFirstOpenerAvailable)
{
    const QString url = QStringLiteral("https://example.org/page?x=1");
    struct Case {
        QStringList present;
        QByteArray desktop;
        QString expected;
    };
    // The rows fix the order of preference: xdg-open, then gnome-open, then the browsers. Under
    // KDE gnome-open is passed over although it is there.
    const Case cases[] = {
        { { "xdg-open", "gnome-open", "firefox" }, "ubuntu:GNOME", "xdg-open" },
        { { "gnome-open", "firefox" }, "ubuntu:GNOME", "gnome-open" },
        { { "gnome-open", "firefox" }, "KDE", "firefox" },
        { { "google-chrome", "firefox", "mozilla" }, "", "google-chrome" },
        { { "mozilla" }, "", "mozilla" },
    };
    for (const Case& c : cases) {
        FakeOpeners openers(c.present, c.desktop);
        openUrl(url);
        // Comparing with a list of one also rules out that a second opener was started.
        EXPECT_EQ(openers.started(), QStringList { c.expected }) << qPrintable(c.present.join(' '));
        // The script may still be running when openUrl returns, hence the wait. It must get the
        // address whole, with the query that the log leaves out.
        EXPECT_TRUE(waitUntil([&] { return readTextFile(openers.record()) == c.expected + ' ' + url + '\n'; }))
            << qPrintable(readTextFile(openers.record()));
        EXPECT_FALSE(openers.log().contains("x=1")) << qPrintable(openers.log());
    }

    FakeOpeners none({}, "GNOME");
    openUrl(url);
    EXPECT_TRUE(none.started().isEmpty());
    // Sign-in addresses carry one-time values in their query: logs show the
    // address without it.
    EXPECT_TRUE(none.log().contains("https://example.org/page?x=***")) << qPrintable(none.log());
    EXPECT_FALSE(none.log().contains("x=1"));
}

// The address becomes an argument of the opener, where one with a leading dash could be read as an
// option. Absolute paths and http, https, file and mailto addresses pass, with the scheme in
// either case; the other rows must start nothing.
TEST(DesktopUtilsTest, OpenUrlAcceptsOnlyPathsAndUsualAddresses)
{
    struct Case {
        QString url;
        bool opened;
    };
    const Case cases[] = {
        { "/home/user/project", true },
        { "http://example.org", true },
        { "HTTPS://example.org/a b", true },
        { "file:///tmp/x", true },
        { "mailto:someone@example.org", true },
        { "-v", false },
        { "--help", false },
        { "", false },
        { "relative/path", false },
        { "javascript:alert(1)", false },
        { "ftp://example.org/file", false },
        { "smb://server/share", false },
    };
    for (const Case& c : cases) {
        // An opener is there for every row, so a count of 0 comes from the address being refused
        // and not from a lack of programs.
        FakeOpeners openers({ "xdg-open" }, "");
        openUrl(c.url);
        EXPECT_EQ(openers.started().size(), c.opened ? 1 : 0) << qPrintable(c.url);
    }
}

// A name that is not on the search path gives false. For one that is, the result comes without
// waiting for the script's end, so its record is polled.
TEST(DesktopUtilsTest, TryRunSystemExecutable)
{
    FakeOpeners openers({ "helper" }, "");
    EXPECT_FALSE(tryRunSystemExecutable(QStringLiteral("not-there"), {}));
    EXPECT_TRUE(tryRunSystemExecutable(QStringLiteral("helper"), { QStringLiteral("a"), QStringLiteral("b c") }));
    EXPECT_TRUE(waitUntil([&] { return readTextFile(openers.record()) == "helper a b c\n"; }));
}

TEST(DesktopUtilsTest, ParseDesktopFile)
{
    QTemporaryDir dir;
    using Map = QMap<QString, QString>;
    struct Case {
        QByteArray content;
        Map expected;
    };
    // The rules behind the rows: keys count before a header and under [Desktop Entry], and another
    // section ends the reading. A line is split at its first '=', so "Exec=env A=B tool" keeps
    // "env A=B tool". Blanks and a trailing \r stay in keys and values, comments and lines without
    // '=' are skipped, and a later value replaces an earlier one, as Type shows.
    const Case cases[] = {
        { "[Desktop Entry]\nName=Tool\nExec=env A=B tool\n\n[Desktop Action new]\nName=New\n",
            { { "Name", "Tool" }, { "Exec", "env A=B tool" } } },
        { "[Desktop Action new]\nName=New\n", {} },
        { "Name = Tool\n#Name=Hidden\nName[de]=Werkzeug\n", { { "Name ", " Tool" }, { "Name[de]", "Werkzeug" } } },
        { "Type=Application\n[Desktop Entry]\nbroken line\nType=Link\nIcon=a.png\r\n", { { "Type", "Link" }, { "Icon", "a.png\r" } } },
        { "[Desktop Entry]\n[not a header\nKey=value\0Hidden=yes\n", { { "Key", "value" } } },
    };
    int index = 0;
    for (const Case& c : cases) {
        const QString path = dir.filePath(QStringLiteral("entry%1.desktop").arg(index++));
        writeFile(path, c.content);
        const auto result = parseDesktopFile(path);
        ASSERT_TRUE(result.ok) << qPrintable(result.error);
        EXPECT_EQ(result.value, c.expected) << c.content.constData();
    }

    // An empty file is an error, unlike one whose sections hold nothing of interest, which gives
    // an empty map. A missing file has a different error.
    const QString empty = dir.filePath(QStringLiteral("empty.desktop"));
    writeFile(empty, QByteArray());
    EXPECT_EQ(parseDesktopFile(empty).error, "Cannot read " + empty);
    const QString missing = dir.filePath(QStringLiteral("missing.desktop"));
    EXPECT_EQ(parseDesktopFile(missing).error, "Cannot open " + missing);
}

// The parse of a few keys reads the bytes itself: it must give what the
// whole parse gives for those keys, and nothing for an entry that the
// selecting key's prefix leaves out, whatever the bytes (broken and partial
// UTF-8, byte order marks, NUL bytes, keys and prefixes outside ASCII).
TEST(DesktopUtilsTest, AFewKeysParseAsTheWholeEntryGivesThem)
{
    const QStringList keys = { QStringLiteral("Exec"), QStringLiteral("Icon"), QStringLiteral("N\u00e4me") };
    const DesktopKeys selections[] = {
        { keys, QString(), QString() },
        { keys, QStringLiteral("Exec"), QStringLiteral("x") },
        { keys, QStringLiteral("N\u00e4me"), QStringLiteral("\u00e4") },
        { keys, QStringLiteral("Icon"), QStringLiteral("\ufeffx") },
    };
    // Derives the expected result from the whole parse: an entry without the selecting key, or
    // whose value lacks the prefix, loses all its keys, and another keeps just the requested ones.
    // An empty selecting key selects every entry.
    const auto wholeFor = [](const QByteArray& bytes, const DesktopKeys& selection) {
        Result<QMap<QString, QString>> whole = parseDesktopText(bytes, QStringLiteral("entry.desktop"));
        // contains() has to come first, because operator[] on a map that is not const inserts an
        // empty value for a missing key.
        const bool selected = selection.selectingKey.isEmpty()
            || (whole.value.contains(selection.selectingKey) && whole.value[selection.selectingKey].startsWith(selection.selectingPrefix));
        // keys() returns a list of its own, so the map can lose entries during the loop.
        for (const QString& key : whole.value.keys()) {
            if (!selected || !selection.keys.contains(key))
                whole.value.remove(key);
        }
        return whole;
    };
    // The literals are split after \xBF because a hex escape would take in the E of "Exec" as
    // another digit. Texts with a NUL need their length, or they would end at it. In the last one
    // Exec is first y and then xx, so the prefix x must be tested against the final value, not the
    // first.
    std::vector<QByteArray> texts = {
        QByteArray("\xEF\xBB\xBF"
                   "Exec=tool\n"),
        QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF"
                   "Exec=tool\nIcon=\xEF\xBB\xBFicon\n"),
        QByteArray("\xEF\xBB\xBF"),
        QByteArray("\xEF\xBB"),
        QByteArray("Exec=a\xF0\x9F\nIcon=\xC0\xAF\xED\xA0\x80x\r\n#Icon=no\n"),
        QByteArray("N\xC3\xA4me=ja\nN\xE4me=latin\nExec=1\nExec=2\n[Desktop Entry]\nIcon=i\n[Other]\nExec=3\n"),
        QByteArray("[\xC3\xA4]\nExec=after\n"),
        QByteArray("Exec=x\0Icon=y\n", 15),
        QByteArray("\0Exec=x", 7),
        QByteArray("Exec\nIcon=\n=Exec\n Exec=x\n"),
        QByteArray("Exec=x tool\nIcon=\xEF\xBB\xBFx\nN\xC3\xA4me=\xC3\xA4 b\n"),
        QByteArray("Exec=y\nIcon=x\nExec=xx\n[Other]\nExec=y\n"),
    };
    // Texts made of pieces that meet these rules at their edges, from a fixed seed.
    const QByteArray pieces[] = { "Exec", "Icon", "N\xC3\xA4me", "N\xE4me", "=", "\n", "\r", "#", "[", "]", "[Desktop Entry]", "[Other]",
        "\xEF\xBB\xBF", "\xEF", "\xBB", "\xC3", "\xA4", "\xF0\x9F", "\xED\xA0\x80", "\xFF", QByteArray("\0", 1), " ", "x", "/opt/tool" };
    // A linear congruential generator whose unsigned arithmetic wraps around, so each run makes
    // the same texts. The upper 16 bits are used, as the lower ones repeat in short cycles.
    // Changing the pieces or their order changes the texts made from this seed.
    quint32 seed = 88;
    const auto next = [&seed](quint32 below) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % below;
    };
    for (int n = 0; n < 3000; ++n) {
        QByteArray text;
        // The number of pieces is 0 to 23, so an empty text can occur too, and both parses must
        // agree on it.
        for (quint32 count = next(24); count > 0; --count)
            text += pieces[next(std::size(pieces))];
        texts.push_back(text);
    }
    for (const QByteArray& text : texts) {
        for (const DesktopKeys& selection : selections) {
            const Result<QMap<QString, QString>> whole = wholeFor(text, selection);
            const Result<QMap<QString, QString>> few = parseDesktopText(text, QStringLiteral("entry.desktop"), selection);
            // Printed in hex, since NUL bytes and broken UTF-8 would not show in plain text.
            ASSERT_EQ(few.ok, whole.ok) << text.toHex(' ').constData();
            EXPECT_EQ(few.error, whole.error) << text.toHex(' ').constData();
            EXPECT_EQ(few.value, whole.value) << text.toHex(' ').constData() << " selected by " << qPrintable(selection.selectingKey);
        }
    }
}

// The address has nothing after its comma. The second call checks that asking again for the same
// path gives the same answer.
TEST(DesktopUtilsTest, IconOfAnExecutableIsAnEmptyImageHere)
{
    EXPECT_EQ(getIconUrlFromExe(QStringLiteral("/bin/sh")), "data:image/png;base64,");
    EXPECT_EQ(getIconUrlFromExe(QStringLiteral("/bin/sh")), "data:image/png;base64,");
}

TEST(DesktopUtilsTest, CheckRunningApplications)
{
    QTemporaryDir used;
    QTemporaryDir unused;
    QTemporaryDir links;
    const QString link = links.filePath(QStringLiteral("to-used"));
    ASSERT_TRUE(QFile::link(used.path(), link));

    QProcess child;
    // The child uses the folder merely by having it as its working directory; no file in it is
    // open.
    child.setWorkingDirectory(used.path());
    child.start(QStringLiteral("/bin/sleep"), { QStringLiteral("60") });
    ASSERT_TRUE(child.waitForStarted());

    EXPECT_EQ(checkRunningApplications(used.path()).error, "  is still running. Will not remove it.");
    // The process reports its folder by its real name; the link is resolved.
    EXPECT_FALSE(checkRunningApplications(link, true).ok);
    EXPECT_TRUE(checkRunningApplications(unused.path()).ok);
    // A folder that does not exist counts as not in use.
    EXPECT_TRUE(checkRunningApplications(unused.filePath(QStringLiteral("missing"))).ok);

    // The child would otherwise sleep on for up to a minute, and QProcess warns when it is
    // destroyed with its process still running.
    child.kill();
    child.waitForFinished();
}

TEST(DesktopUtilsTest, MacAppUnderDirectory)
{
    QTemporaryDir dir;
    EXPECT_EQ(getMacAppUnderDirectory(dir.path()).error, "No *.app folders under " + dir.path());
    // A plain file with the right ending does not count; the single folder made next is found
    // although this file lies beside it.
    writeFile(dir.filePath(QStringLiteral("file.app")), "not a folder");
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("a.app")));
    EXPECT_EQ(getMacAppUnderDirectory(dir.path()).value, QFileInfo(dir.filePath(QStringLiteral("a.app"))).canonicalFilePath());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("b.app")));
    const QString error = getMacAppUnderDirectory(dir.path()).error;
    // With more than one folder there is no choice, just an error that lists them. Either order of
    // the names is accepted.
    EXPECT_TRUE(error == "Too may *.app folders under " + dir.path() + ": a.app, b.app"
        || error == "Too may *.app folders under " + dir.path() + ": b.app, a.app")
        << qPrintable(error);
}
