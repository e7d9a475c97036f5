/*
 * Tests VmOptionsEditor, which holds JVM options as a list of lines, first in memory and then on
 * files in a temporary folder. The memory tests read and set the heap, split text, edit properties
 * and merge one editor into another. The file tests go through save, readVmOptions and
 * editVmOptions, and compare exact bytes or the modification time to see whether a write took
 * place. One test changes the process-wide locale and has to restore it before its first
 * assertion.
 */
#include "toolconfig/VmOptionsEditor.h"

#include "TextFiles.h"
#include "support/QtPrinters.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <QTextCodec>

#include <clocale>

#include <gtest/gtest.h>

namespace {

VmOptionsEditor editor(const QStringList& lines) { return VmOptionsEditor(lines); }

TEST(VmOptionsEditorTest, heapSizeIsReadOnlyFromOneWellFormedLine)
{
    struct Case {
        QStringList lines;
        std::optional<QString> xmx;
        std::optional<quint64> megaBytes;
    };
    // Sizes are whole megabytes rounded down: 1536k gives 1, and 1048575 bytes, one short of a
    // megabyte, give 0. In the row with the long number the digits alone fit 64 bits, but times
    // 1024 they do not, so there is text but no number. Two heap lines give neither value.
    const QList<Case> cases {
        { { "-Xms128m", "-Xmx750m" }, QString("750m"), quint64(750) },
        { { "  -Xmx750M  " }, QString("750M"), quint64(750) },
        { { "-Xmx2g" }, QString("2g"), quint64(2048) },
        { { "-Xmx2G" }, QString("2G"), quint64(2048) },
        { { "-Xmx1536k" }, QString("1536k"), quint64(1) },
        { { "-Xmx3072K" }, QString("3072K"), quint64(3) },
        { { "-Xmx1048576" }, QString("1048576"), quint64(1) },
        { { "-Xmx1048575" }, QString("1048575"), quint64(0) },
        { { "-Xmx512x" }, QString("512x"), std::nullopt },
        { { "-Xmxm" }, QString("m"), std::nullopt },
        { { "-Xmx" }, QString(""), std::nullopt },
        { { "-Xmx99999999999999999g" }, QString("99999999999999999g"), std::nullopt },
        { { "-Xmx512m", "-Xmx1g" }, std::nullopt, std::nullopt },
        { { "-xmx512m", "-Xms512m" }, std::nullopt, std::nullopt },
        { {}, std::nullopt, std::nullopt },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.join(" | ").toStdString());
        EXPECT_EQ(editor(c.lines).getXmx(), c.xmx);
        EXPECT_EQ(editor(c.lines).getXmxInMegaBytes(), c.megaBytes);
    }
}

TEST(VmOptionsEditorTest, settingTheHeapReplacesTheFirstHeapLineOrPutsOneFirst)
{
    struct Case {
        QStringList lines;
        QString size;
        QStringList expected;
    };
    // Just the first heap line is replaced, so "-Xmx1g" stays after the new "-Xmx2g". An indented
    // line is found too and loses its indent, and an empty size changes nothing.
    const QList<Case> cases {
        { { "-Xms1m", "-Xmx512m", "-Xmx1g" }, "2g", { "-Xms1m", "-Xmx2g", "-Xmx1g" } },
        { { "-Xms1m", "  -Xmx512m" }, "750m", { "-Xms1m", "-Xmx750m" } },
        { { "-Xms1m", "-Da=1" }, "750m", { "-Xmx750m", "-Xms1m", "-Da=1" } },
        { { "-Xmx512m" }, "", { "-Xmx512m" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines.join(" | ").toStdString());
        VmOptionsEditor edited(c.lines);
        edited.setXmx(c.size);
        EXPECT_EQ(edited.lines(), c.expected);
    }
}

TEST(VmOptionsEditorTest, textIsSplitAtEveryLineEndAfterTrimming)
{
    EXPECT_EQ(VmOptionsEditor::fromString(" \n\r\n \t").lines(), QStringList());
    EXPECT_EQ(VmOptionsEditor::fromString("a\r\n\r\nb").lines(), QStringList({ "a", "", "b" }));
    // Trimming works on the whole text before the split, so "a" loses its indent as the first line
    // while " c" keeps its own. A lone "\r" ends a line too.
    EXPECT_EQ(VmOptionsEditor::fromString("\n  a\rb\n c \n").lines(), QStringList({ "a", "b", " c" }));
    EXPECT_EQ(VmOptionsEditor::fromString("a\nb").toString(), QString("a\nb"));
}

TEST(VmOptionsEditorTest, propertiesAreMatchedByTheirTrimmedPrefix)
{
    // "-Da.b" has no "=" and "-D=x" has no name, so neither counts as a property. A value starts
    // after the first "=", which gives "e=f" for d. As c is set twice, asking for its single value
    // gives nothing.
    VmOptionsEditor options({ "-Xms1m", "  -Da.b=0", "-Da.b", "-Dc=1", "-Dc=2", "-D=x", "-Dd=e=f", "-Da.bc=3" });
    EXPECT_EQ(options.getSystemProperty("a.b"), std::optional<QString>(QString("0")));
    EXPECT_EQ(options.getSystemProperty("c"), std::optional<QString>());
    EXPECT_EQ(options.getSystemProperty("d"), std::optional<QString>(QString("e=f")));
    const QList<QPair<QString, QString>> expected { { "a.b", "0" }, { "c", "1" }, { "c", "2" }, { "d", "e=f" }, { "a.bc", "3" } };
    EXPECT_EQ(options.getSystemProperties(), expected);

    // Setting drops the indented "-Da.b=0" and appends the new line; the bare "-Da.b" and
    // "-Da.bc=3" do not start with "-Da.b=" and stay.
    options.setSystemProperty("a.b", "1");
    EXPECT_EQ(options.lines(), QStringList({ "-Xms1m", "-Da.b", "-Dc=1", "-Dc=2", "-D=x", "-Dd=e=f", "-Da.bc=3", "-Da.b=1" }));
    options.removeSystemProperty("c");
    // Adding a property replaces the line of the same name, and adding a plain option that is
    // already present moves it to the end, as "-Xms1m" shows.
    options.addOption("-Dd=g");
    options.addOption("-Xss2m");
    options.addOption("-Xms1m");
    EXPECT_EQ(options.lines(), QStringList({ "-Da.b", "-D=x", "-Da.bc=3", "-Da.b=1", "-Dd=g", "-Xss2m", "-Xms1m" }));
    EXPECT_FALSE(options.removeOption(" -Xss2m"));
    EXPECT_TRUE(options.removeOption("-Xss2m"));
    options.removeOptionsByPrefix("-Da.b");
    EXPECT_EQ(options.lines(), QStringList({ "-D=x", "-Dd=g", "-Xms1m" }));
}

TEST(VmOptionsEditorTest, mergingSetsHeapAndPropertiesThenAppendsOtherLines)
{
    VmOptionsEditor target({ "-Xms128m", "-Xmx512m", "-Dp=0", "-Dq=1" });
    // The heap is changed in place, while p loses its old line and goes to the end. "-Dbare" has
    // no value and is not carried over, but the empty line is.
    target.applyVmOptions(VmOptionsEditor({ "-Dp=2", "  -Xms128m", "-Xmx1g", "", "-Dbare", "-Dr=3" }));
    EXPECT_EQ(target.lines(), QStringList({ "-Xms128m", "-Xmx1g", "-Dq=1", "-Dp=2", "-Dr=3", "-Xms128m", "" }));

    // Two heap lines in the other editor leave the heap as it is.
    VmOptionsEditor kept({ "-Xmx512m" });
    kept.applyVmOptions(VmOptionsEditor({ "-Xmx1g", "-Xmx2g" }));
    EXPECT_EQ(kept.lines(), QStringList({ "-Xmx512m" }));
}

class VmOptionsFileTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    QTemporaryDir dir;
};

TEST_F(VmOptionsFileTest, unchangedContentIsNotWrittenAgain)
{
    const QString file = path("a.vmoptions");
    ASSERT_TRUE(writeBytes(file, "-Xmx512m\n-Da=1\n"));
    const QDateTime old = QDateTime::currentDateTimeUtc().addDays(-3);
    {
        // The block closes the handle before save opens the file. QFile sets times only on an open
        // file, and ReadWrite opens it without truncating.
        QFile handle(file);
        ASSERT_TRUE(handle.open(QIODevice::ReadWrite));
        ASSERT_TRUE(handle.setFileTime(old, QFileDevice::FileModificationTime));
    }
    // The text has no final line end, but save writes one, so the result equals the bytes on disk
    // and the old time must survive.
    ASSERT_TRUE(VmOptionsEditor::fromString("-Xmx512m\n-Da=1").save(file).ok);
    EXPECT_EQ(QFileInfo(file).lastModified().toUTC().toSecsSinceEpoch(), old.toSecsSinceEpoch());

    ASSERT_TRUE(editVmOptions(file, [](VmOptionsEditor& e) { e.setXmx("1g"); }).ok);
    EXPECT_EQ(readBytes(file), QByteArray("-Xmx1g\n-Da=1\n"));
}

TEST_F(VmOptionsFileTest, failuresNameThePathAndCreateNothing)
{
    const Result<void> missingFolder = VmOptionsEditor({ "-Xmx1g" }).save(path("no/such/a.vmoptions"));
    ASSERT_FALSE(missingFolder.ok);
    EXPECT_TRUE(missingFolder.error.startsWith("Unable to open file for writing '" + path("no/such/a.vmoptions") + "': "))
        << missingFolder.error.toStdString();

    const QString missing = path("missing.vmoptions");
    const Result<void> edited = editVmOptions(missing, [](VmOptionsEditor& e) { e.setXmx("1g"); });
    ASSERT_FALSE(edited.ok);
    EXPECT_EQ(edited.error, "Unable to open file " + missing + " for reading");
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST_F(VmOptionsFileTest, readingDropsCarriageReturnsAndStopsAtNul)
{
    const QString file = path("b.vmoptions");
    // The second part starts with a NUL, so its 12 bytes need an explicit length; without it the
    // array would be empty.
    ASSERT_TRUE(writeBytes(file, QByteArray("-Xmx1g\r\n-Da=\xc3\xa9\r\n") + QByteArray("\0-Dhidden=1\n", 12)));
    const Result<VmOptionsEditor> read = VmOptionsEditor::readVmOptions(file);
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.value.lines(), QStringList({ "-Xmx1g", QString::fromUtf8("-Da=\xc3\xa9") }));
}

// Readers decode these files as UTF-8, so a non-UTF-8 locale must not change
// what is written.
TEST_F(VmOptionsFileTest, savesUtf8UnderALatin1Locale)
{
    QTextCodec* const previousCodec = QTextCodec::codecForLocale();
    const QLocale previousLocale;
    const std::string previousCLocale = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, "C");
    QLocale::setDefault(QLocale::c());
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("ISO-8859-1"));

    // The path has characters that Latin-1 cannot hold, so they would be lost if save used the
    // codec of the locale.
    const QString folder = QString::fromUtf8("/home/j\xc3\xbcrgen/\xe6\x97\xa5\xe6\x9c\xac/config");
    const QString file = path("c.vmoptions");
    VmOptionsEditor options({ "-Xmx1g" });
    options.setSystemProperty("orva.config.path", folder);
    const Result<void> saved = options.save(file);
    const Result<VmOptionsEditor> read = VmOptionsEditor::readVmOptions(file);

    // This comes before the assertions, since a failing ASSERT_TRUE returns at once and would
    // leave the changed locale to later tests.
    QTextCodec::setCodecForLocale(previousCodec);
    QLocale::setDefault(previousLocale);
    std::setlocale(LC_ALL, previousCLocale.c_str());

    ASSERT_TRUE(saved.ok);
    EXPECT_EQ(readBytes(file), ("-Xmx1g\n-Dorva.config.path=" + folder + "\n").toUtf8());
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.value.getSystemProperty("orva.config.path"), std::optional<QString>(folder));
}

} // namespace
