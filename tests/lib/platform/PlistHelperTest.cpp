/*
 * Checks how PlistHelper finds a bundle's executable from its Info.plist. Each case writes its
 * content into a fresh temporary bundle, resolves the path and compares it with the expected name,
 * where null stands for no result.
 */
#include "platform/PlistHelper.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Wraps the members in the top-level dictionary, so a case lists only the keys it is about.
QByteArray plist(const QByteArray& members)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
        + members + "\n</dict>\n</plist>\n";
}

struct PlistCase {
    const char* label;
    QByteArray content; // empty: no Info.plist at all
    const char* expectedName; // null: no value
};

TEST(PlistHelperTest, ExecutableOfTheBundle)
{
    // The nested cases show that only a key of the top-level dictionary counts: with inner listed
    // before outer the answer is outer, and with inner alone there is none. A name containing a
    // path is refused, so the result cannot point outside Contents/MacOS.
    const PlistCase cases[] = {
        { "plain", plist("<key>CFBundleName</key><string>Tool</string>\n<key>CFBundleExecutable</key><string>tool</string>"), "tool" },
        { "after nested dictionary",
            plist("<key>Inner</key><dict><key>CFBundleExecutable</key><string>inner</string></dict>\n"
                  "<key>CFBundleExecutable</key><string>outer</string>"),
            "outer" },
        { "only nested", plist("<key>Inner</key><dict><key>CFBundleExecutable</key><string>inner</string></dict>"), nullptr },
        { "not a string", plist("<key>CFBundleExecutable</key><true/>"), nullptr },
        { "path instead of name", plist("<key>CFBundleExecutable</key><string>../../bin/sh</string>"), nullptr },
        { "missing key", plist("<key>CFBundleName</key><string>Tool</string>"), nullptr },
        { "not XML", QByteArray("bplist00\x01\x02", 10), nullptr },
        { "no Info.plist", QByteArray(), nullptr },
    };
    for (const PlistCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A new directory per case keeps one case's Info.plist from being found by the next.
        QTemporaryDir dir;
        const QString bundle = dir.filePath("Tool.app");
        ASSERT_TRUE(QDir().mkpath(bundle + "/Contents/MacOS"));
        if (!c.content.isEmpty()) {
            QFile file(bundle + "/Contents/Info.plist");
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.content);
        }
        // No executable is ever created in Contents/MacOS, so the path must come from the plist
        // alone.
        const Option<QString> executable = PlistHelper::resolveExecutablePath(bundle);
        EXPECT_EQ(executable.present, c.expectedName != nullptr);
        if (c.expectedName) {
            EXPECT_EQ(executable.value, bundle + "/Contents/MacOS/" + c.expectedName);
        }
    }
}

} // namespace
