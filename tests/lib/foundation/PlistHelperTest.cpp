/*
 * Checks reading and rewriting the Info.plist of an application bundle. Each case builds a small
 * bundle in a temporary folder, runs one PlistHelper function on it and compares the returned
 * value, the log or the written bytes. The lookup rule that findKeys shows, where the last match
 * wins and nested dictionaries come after the outer ones, also explains the expected executable
 * and the expected patch result. A list whose root is not a plist element is refused by the
 * reading and the patching functions alike, and a refused patch must leave the folder as it was.
 */
#include "foundation/PlistHelper.h"

#include "support/MessageRecorder.h"
#include "support/ReadOnlyFolder.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

const QByteArray HEADER = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";

// The declarations as the list is written back: the same content, in single quotes.
const QByteArray WRITTEN_HEADER
    = "<?xml version='1.0' encoding='UTF-8'?>\n"
      "<!DOCTYPE plist PUBLIC '-//Apple//DTD PLIST 1.0//EN' 'http://www.apple.com/DTDs/PropertyList-1.0.dtd'>\n";

// Wraps the members in a plist root with one dictionary. They are pasted in as raw XML, so a
// caller has to escape special characters itself.
QByteArray plist(const QByteArray& members) { return HEADER + "<plist version=\"1.0\">\n<dict>\n" + members + "\n</dict>\n</plist>\n"; }

// A bundle below dir with the Info.plist (none when empty).
QString makeBundle(const QTemporaryDir& dir, const QByteArray& infoPlist)
{
    const QString bundle = dir.filePath("Tool.app");
    // Made even when there is no Info.plist, so that a test can still list Contents and put a
    // program in place.
    QDir().mkpath(bundle + "/Contents/MacOS");
    if (!infoPlist.isEmpty())
        writeFile(bundle + "/Contents/Info.plist", infoPlist);
    return bundle;
}

// Empty when xmllint accepts the file, else its report.
QString xmllintErrors(const QString& path)
{
    QProcess lint;
    // Error text on the second channel is merged into the first, so that readAll() below returns
    // it.
    lint.setProcessChannelMode(QProcess::MergedChannels);
    lint.start("xmllint", { "--noout", path });
    // Also false when xmllint could not be started, so a machine without it fails the check
    // instead of passing it.
    if (!lint.waitForFinished(30000))
        return "xmllint did not finish";
    return lint.exitCode() == 0 ? QString() : QString::fromUtf8(lint.readAll());
}

const QFile::Permissions EXECUTABLE = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
// Differs from EXECUTABLE in the owner's execute bit alone, so that bit decides between the
// "plain" and the "no exec bit" case.
const QFile::Permissions NOT_EXECUTABLE = QFile::ReadOwner | QFile::WriteOwner;

} // namespace

TEST(PlistHelperTest, ExecutableOfTheBundle)
{
    struct Case {
        const char* label;
        QByteArray content; // empty: no Info.plist at all
        const char* file; // created under Contents/MacOS when not null
        QFile::Permissions permissions;
        const char* expectedName; // null: no value
    };
    // In "nested key wins" the outer key stands later in the text, yet "inner" is expected,
    // because nested dictionaries are visited last. In "parent folder" the name ".." leads to
    // Contents, which exists and is a folder, so existing is not enough for a program. In "root is
    // dict" the program is there and executable, which leaves the wrong root as the reason for
    // having no value.
    const Case cases[] = {
        { "plain", plist("<key>CFBundleName</key><string>Tool</string>\n<key>CFBundleExecutable</key><string>tool</string>"), "tool",
            EXECUTABLE, "tool" },
        { "nested key wins",
            plist("<key>Inner</key><dict><key>CFBundleExecutable</key><string>inner</string></dict>\n"
                  "<key>CFBundleExecutable</key><string>outer</string>"),
            "inner", EXECUTABLE, "inner" },
        { "no exec bit", plist("<key>CFBundleExecutable</key><string>tool</string>"), "tool", NOT_EXECUTABLE, nullptr },
        { "missing file", plist("<key>CFBundleExecutable</key><string>tool</string>"), nullptr, {}, nullptr },
        { "empty name", plist("<key>CFBundleExecutable</key><string></string>"), nullptr, {}, nullptr },
        { "not a string", plist("<key>CFBundleExecutable</key><true/>"), nullptr, {}, nullptr },
        { "path instead of name", plist("<key>CFBundleExecutable</key><string>../../bin/sh</string>"), nullptr, {}, nullptr },
        { "parent folder", plist("<key>CFBundleExecutable</key><string>..</string>"), nullptr, {}, nullptr },
        { "missing key", plist("<key>CFBundleName</key><string>Tool</string>"), nullptr, {}, nullptr },
        { "root is dict", HEADER + "<dict><key>CFBundleExecutable</key><string>tool</string></dict>", "tool", EXECUTABLE, nullptr },
        { "not XML", QByteArray("bplist00\x01\x02", 10), nullptr, {}, nullptr },
        { "no Info.plist", QByteArray(), nullptr, {}, nullptr },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QTemporaryDir dir;
        const QString bundle = makeBundle(dir, c.content);
        if (c.file) {
            const QString program = bundle + "/Contents/MacOS/" + c.file;
            writeFile(program, "#!/bin/sh\n");
            if (c.permissions)
                QFile::setPermissions(program, c.permissions);
        }
        const std::optional<QString> executable = PlistHelper::resolveExecutablePath(bundle);
        EXPECT_EQ(executable.has_value(), c.expectedName != nullptr);
        // The value may be read only when there is one; the check above does not stop the test on
        // a mismatch.
        if (c.expectedName) {
            EXPECT_EQ(*executable, bundle + "/Contents/MacOS/" + c.expectedName);
        }
    }
}

TEST(PlistHelperTest, IconOfTheBundleOrTheProgramsOwn)
{
    // The field opened is the expected return value of readPlist. It is true even when the icon is
    // missing or unusable, since that changes the icon path and the log but not the success.
    struct Case {
        const char* label;
        QByteArray content;
        const char* iconFile; // created under Contents/Resources when not null
        bool opened;
        const char* expectedIcon; // null: the default
        const char* log;
    };
    // In "icon without ending" the file "tool" does exist under Resources and is still turned
    // down, so the default is expected. A null log, as in "no icon key", means that the messages
    // are not checked for that case.
    const Case cases[] = {
        { "icon with ending", plist("<key>CFBundleIconFile</key><string>tool.icns</string>"), "tool.icns", true, "tool.icns",
            "Found icon file" },
        { "icon without ending", plist("<key>CFBundleIconFile</key><string>tool</string>"), "tool", true, nullptr,
            "CFBundleIconFile value was incorrect: " },
        { "icon file missing", plist("<key>CFBundleIconFile</key><string>gone.icns</string>"), nullptr, true, nullptr,
            "CFBundleIconFile value was incorrect: No file found" },
        { "no icon key", plist("<key>CFBundleName</key><string>Tool</string>"), nullptr, true, nullptr, nullptr },
        { "root is dict", HEADER + "<dict><key>CFBundleIconFile</key><string>tool.icns</string></dict>", "tool.icns", false, nullptr,
            "Root element should be 'plist' but was \"dict\"" },
        { "no Info.plist", QByteArray(), nullptr, false, nullptr, "Failed to open original application Info.plist" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QTemporaryDir dir;
        const QString bundle = makeBundle(dir, c.content);
        if (c.iconFile)
            writeFile(bundle + "/Contents/Resources/" + c.iconFile, "icns");
        // Has to exist before readPlist runs, or the messages of the call would be missed.
        MessageRecorder messages;
        // Starts with old texts in both fields, so the checks below prove that readPlist
        // overwrites them even when it returns false.
        PlistHelper::PListParsed parsed { "stale", "stale" };
        EXPECT_EQ(PlistHelper::readPlist(bundle, parsed), c.opened);
        EXPECT_EQ(parsed.bundlePath, bundle);
        // The test program has no bundle icon beside it.
        EXPECT_EQ(parsed.iconPath, c.expectedIcon ? bundle + "/Contents/Resources/" + c.expectedIcon : QString());
        if (c.log) {
            // The filter looks for a part of the message, and exactly one debug message may
            // contain it.
            EXPECT_EQ(messages.messages(QtDebugMsg).filter(c.log).size(), 1) << messages.messages(QtDebugMsg).join('\n').toStdString();
        }
    }
}

TEST(PlistHelperTest, FindKeysKeepsTheLastMatchWithNestedKeysLast)
{
    QDomDocument document;
    ASSERT_TRUE(document.setContent(plist("<key>A</key><string>top</string>"
                                          "<key>Inner</key><dict><key>A</key><string>nested</string><key>B</key><string>b1</string></dict>"
                                          "<key>B</key><string>b2</string><key>B</key><string>b3</string>")));
    // For B the outer dictionary gives b2 and then b3, and the nested one visited afterwards gives
    // b1, which stays. C occurs nowhere and gets no entry in the map.
    const QMap<QString, QDomElement> keys = PlistHelper::findKeys(document, { "A", "B", "C" });
    EXPECT_EQ(keys.keys(), QStringList({ "A", "B" }));
    // The map holds the key element itself; its value is the element that follows it.
    EXPECT_EQ(keys.value("A").nextSiblingElement().text(), "nested");
    // Keys of the nested dictionary are visited again after the outer ones.
    EXPECT_EQ(keys.value("B").nextSiblingElement().text(), "b1");
}

TEST(PlistHelperTest, PatchReplacesTheSevenKeysAtTheEndOfTheLastDictionary)
{
    // The name and the path hold characters that are special in XML, to show that they are escaped
    // on writing.
    const PlistHelper::PListUpdate update { "Demo <IDE> & \"Co\"", "suffix_1", "2026.1", "/Applications/Demo & Co.app", "icon.icns" };
    // In text "<" and "&" are escaped while ">" and the quotes stay as they are. The suffix
    // "suffix_1" follows a fixed prefix that ends in "p", and the one version "2026.1" fills three
    // keys.
    const QByteArray appended = "  <key>CFBundleName</key>\n  <string>Demo &lt;IDE> &amp; \"Co\"</string>\n"
                                "  <key>CFBundleIdentifier</key>\n  <string>com.halvorn.apps.activator.linkapp.psuffix_1</string>\n"
                                "  <key>CFBundleVersion</key>\n  <string>2026.1</string>\n"
                                "  <key>CFBundleLongVersionString</key>\n  <string>2026.1</string>\n"
                                "  <key>CFBundleShortVersionString</key>\n  <string>2026.1</string>\n"
                                "  <key>CFBundleIconFile</key>\n  <string>icon.icns</string>\n"
                                "  <key>HalvornAmbrelApp</key>\n  <string>/Applications/Demo &amp; Co.app</string>\n";
    struct Case {
        const char* label;
        QByteArray content;
        QByteArray expected;
    };
    // In "name present once" the old name goes and the new one is written at the end, while the
    // other members keep their order. "no dictionary" gets a new one. In "version also nested" the
    // last match is the nested pair, so that one is removed and leaves an empty dictionary, while
    // the outer "top" stays in front of the appended keys.
    const Case cases[] = {
        { "name present once",
            plist("<key>CFBundleExecutable</key><string>launcher</string><key>CFBundleName</key><string>Old</string>"
                  "<key>LSUIElement</key><true/>"),
            WRITTEN_HEADER
                + "<plist version=\"1.0\">\n <dict>\n  <key>CFBundleExecutable</key>\n  <string>launcher</string>\n"
                  "  <key>LSUIElement</key>\n  <true/>\n"
                + appended + " </dict>\n</plist>\n" },
        { "no dictionary", HEADER + "<plist version=\"1.0\"/>",
            WRITTEN_HEADER + "<plist version=\"1.0\">\n <dict>\n" + appended + " </dict>\n</plist>\n" },
        { "version also nested",
            plist("<key>CFBundleVersion</key><string>top</string>"
                  "<key>Nested</key><dict><key>CFBundleVersion</key><string>inner</string></dict>"),
            WRITTEN_HEADER
                + "<plist version=\"1.0\">\n <dict>\n  <key>CFBundleVersion</key>\n  <string>top</string>\n"
                  "  <key>Nested</key>\n  <dict/>\n"
                + appended + " </dict>\n</plist>\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QTemporaryDir dir;
        const QString bundle = makeBundle(dir, c.content);
        ASSERT_TRUE(PlistHelper::patchPlist(bundle, update));
        const QString infoPlist = bundle + "/Contents/Info.plist";
        // The bytes are compared as text, so that a mismatch prints readably.
        EXPECT_EQ(QString::fromUtf8(readFile(infoPlist)), QString::fromUtf8(c.expected));
        EXPECT_EQ(xmllintErrors(infoPlist), QString());
        PlistHelper::PListParsed parsed;
        // The written list must also be one that the program itself can read again.
        EXPECT_TRUE(PlistHelper::readPlist(bundle, parsed));
    }
}

TEST(PlistHelperTest, PatchThatCannotReadOrWriteLeavesTheListAsItWas)
{
    const PlistHelper::PListUpdate update { "Name", "s", "1", "/a.app", "icon.icns" };
    {
        QTemporaryDir dir;
        const QString bundle = makeBundle(dir, QByteArray());
        EXPECT_FALSE(PlistHelper::patchPlist(bundle, update));
        // No file may appear where there was none; hidden names are listed too, so a left-over
        // temporary file would show.
        EXPECT_EQ(QDir(bundle + "/Contents").entryList(QDir::Files | QDir::Hidden), QStringList());
    }
    {
        QTemporaryDir dir;
        const QByteArray rootIsDict = HEADER + "<dict><key>CFBundleName</key><string>Old</string></dict>\n";
        const QString bundle = makeBundle(dir, rootIsDict);
        EXPECT_FALSE(PlistHelper::patchPlist(bundle, update));
        // The list parses as XML but has the wrong root, and must come back byte for byte.
        EXPECT_EQ(readFile(bundle + "/Contents/Info.plist"), rootIsDict);
    }
    {
        QTemporaryDir dir;
        makeReachable(dir.path());
        const QByteArray original = plist("<key>CFBundleName</key><string>Old</string>");
        const QString bundle = makeBundle(dir, original);
        makeReachable(bundle);
        const ReadOnlyFolder readOnly(bundle + "/Contents");
        // Some users, such as root, can write in spite of the folder's mode, and then the case
        // proves nothing. The skip leaves the whole test, which is why this block stands last.
        if (!readOnly.isEffective())
            GTEST_SKIP() << "the folder stays writable for this user";
        EXPECT_FALSE(PlistHelper::patchPlist(bundle, update));
        EXPECT_EQ(readFile(bundle + "/Contents/Info.plist"), original);
        // A single entry shows that the failed attempt left no temporary file beside the list.
        EXPECT_EQ(QDir(bundle + "/Contents").entryList(QDir::Files | QDir::Hidden), QStringList({ "Info.plist" }));
    }
}
