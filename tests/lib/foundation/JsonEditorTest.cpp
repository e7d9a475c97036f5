/*
 * Checks edits of a QJsonObject by a path of keys, and the loading, saving and parsing of JSON
 * text. The edits act on the object handed in and report through a Result: for insert and
 * updateArray its value tells whether anything changed, and a refused edit carries an error and
 * leaves the object as it was. The file tests use temporary folders and also look at what a save
 * leaves on disk, including after it fails.
 */
#include "foundation/JsonEditor.h"

#include "JsonTestFiles.h"
#include "support/ReadOnlyFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

using namespace jsontest;

namespace {

} // namespace

TEST(JsonEditor, InsertCreatesPathsAndReportsChanges)
{
    struct Row {
        const char* start;
        QStringList path;
        QJsonValue value;
        bool changed;
        const char* expected;
    };
    // Storing an equal value, null included, counts as no change. A value in the way that is not
    // an object is replaced, so {"a":5} becomes {"a":{"b":"x"}}, while siblings such as c stay.
    // Dots and slashes belong to the key and do not split it.
    const Row rows[] = {
        { "{}", { "a", "b" }, 1, true, R"({"a":{"b":1}})" },
        { R"({"a":{"b":1}})", { "a", "b" }, 1, false, R"({"a":{"b":1}})" },
        { R"({"a":5})", { "a", "b" }, "x", true, R"({"a":{"b":"x"}})" },
        { R"({"a":{"c":true}})", { "a", "b" }, false, true, R"({"a":{"b":false,"c":true}})" },
        { R"({"a":null})", { "a" }, QJsonValue::Null, false, R"({"a":null})" },
        { "{}", { "a.b/c d" }, 2, true, R"({"a.b/c d":2})" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.start + (" " + row.path.join('|')).toStdString());
        QJsonObject target = object(row.start);
        const Result<bool> result = JsonEditor(target).insert(row.path, row.value);
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_EQ(result.value, row.changed);
        // Objects are compared, not texts, so blanks and key order in expected do not matter.
        EXPECT_EQ(target, object(row.expected));
    }

    QJsonObject target;
    const Result<bool> empty = JsonEditor::insert(target, {}, 1);
    EXPECT_EQ(empty.error, "path must not be empty");
    EXPECT_TRUE(target.isEmpty());
}

TEST(JsonEditor, UpdateArrayStoresOnlyChangedArrays)
{
    const auto append = [](QJsonArray& array) { array.append(7); };
    const auto keep = [](QJsonArray&) {};
    struct Row {
        const char* start;
        QStringList path;
        std::function<void(QJsonArray&)> update;
        bool changed;
        const char* expected;
    };
    // A missing or non-array value reaches the callback as an empty array, so append gives [7]
    // even where text stood. The result is stored only if the callback changed the array: with
    // keep, the text stays and no list key is created.
    const Row rows[] = {
        { "{}", { "list" }, keep, false, "{}" },
        { "{}", { "a", "list" }, append, true, R"({"a":{"list":[7]}})" },
        { R"({"list":[7]})", { "list" }, keep, false, R"({"list":[7]})" },
        { R"({"list":"text"})", { "list" }, keep, false, R"({"list":"text"})" },
        { R"({"list":"text"})", { "list" }, append, true, R"({"list":[7]})" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.start);
        QJsonObject target = object(row.start);
        const Result<bool> result = JsonEditor(target).updateArray(row.path, row.update);
        ASSERT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_EQ(result.value, row.changed);
        EXPECT_EQ(target, object(row.expected));
    }
}

TEST(JsonEditor, RemoveFailsWithoutChangingAndNeverPrunesParents)
{
    struct Row {
        QStringList path;
        const char* error;
        const char* expected;
    };
    const char* start = R"({"a":{"b":1},"s":"text"})";
    // Removing b leaves its parent as an empty object. An error names just the key at fault,
    // without the path to it: missing for a/missing, and s where the text s is used as a parent.
    const Row rows[] = {
        { { "a", "b" }, "", R"({"a":{},"s":"text"})" },
        { { "missing" }, "Cannot find node missing", start },
        { { "a", "missing" }, "Cannot find node missing", start },
        { { "s", "x" }, "Node s is not an object", start },
        { {}, "path must not be empty", start },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path.join('|').toStdString());
        QJsonObject target = object(start);
        const Result<bool> result = JsonEditor(target).remove(row.path);
        EXPECT_EQ(result.error, row.error);
        EXPECT_EQ(result.ok, QString(row.error).isEmpty());
        EXPECT_EQ(target, object(row.expected));
    }
}

TEST(JsonEditor, LoadJsonFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("settings.json");

    // A file that does not exist loads as an empty object, unlike an existing empty file, which is
    // an error in the table below.
    const Result<QJsonObject> missing = JsonEditor::loadJsonFile(path);
    ASSERT_TRUE(missing.ok);
    EXPECT_TRUE(missing.value.isEmpty());

    struct Row {
        QByteArray content;
        const char* errorSuffix; // empty: success
        const char* expected;
    };
    // Text after a zero byte is ignored, so the second row still loads as {"a":1}. The last three
    // rows fail, and their expected column is not compared.
    const Row rows[] = {
        { R"({"a": "b"})", "", R"({"a":"b"})" },
        { QByteArray(R"({"a": 1})") + '\0' + "garbage", "", R"({"a":1})" },
        { "", "illegal value", "{}" },
        { "[1, 2]", "root element must be an object", "{}" },
        { R"({"a": )", "unterminated object", "{}" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.content.toStdString());
        ASSERT_TRUE(writeFile(path, row.content));
        const Result<QJsonObject> result = JsonEditor::loadJsonFile(path);
        if (QString(row.errorSuffix).isEmpty()) {
            ASSERT_TRUE(result.ok) << result.error.toStdString();
            EXPECT_EQ(result.value, object(row.expected));
        } else {
            EXPECT_FALSE(result.ok);
            EXPECT_TRUE(result.error.startsWith("Unable to parse json in '" + path + "': ")) << result.error.toStdString();
            // Only the start and end of the message are checked, which leaves room for details
            // between them.
            EXPECT_TRUE(result.error.endsWith(row.errorSuffix)) << result.error.toStdString();
        }
    }
}

TEST(JsonEditor, SaveJsonFileWritesSortedIndentedTextAndCreatesFolders)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("new/folder/file.json");
    const QJsonObject content = object(R"({"b":{"x":[1,"two"]},"a":true})");

    ASSERT_TRUE(JsonEditor::saveJsonFile(path, content).ok);
    // Keys come out sorted although the input has b first, since QJsonObject keeps them in order.
    // The indent is four blanks, with a newline at the end.
    const QByteArray expected
        = "{\n    \"a\": true,\n    \"b\": {\n        \"x\": [\n            1,\n            \"two\"\n        ]\n    }\n}\n";
    EXPECT_EQ(readFile(path), expected);
    EXPECT_EQ(jsonStringify(content), QString::fromUtf8(expected));
    // Hidden files are listed too, so a leftover temporary file would show.
    EXPECT_EQ(QDir(dir.filePath("new/folder")).entryList(QDir::Files | QDir::Hidden), QStringList { "file.json" });

    // Saving into a path whose folder cannot be made.
    writeFile(dir.filePath("plain"), "x");
    // plain is a regular file, so no folder can take its place; the error names that folder, not
    // the target file.
    const Result<void> blocked = JsonEditor::saveJsonFile(dir.filePath("plain/file.json"), content);
    EXPECT_EQ(blocked.error, "Unable to create directory: " + dir.filePath("plain"));
}

TEST(JsonEditor, FailedSaveLeavesThePreviousFileIntact)
{
    QTemporaryDir root(QDir::tempPath() + "/ambrel-json-XXXXXX");
    makeReachable(root.path());
    const QString folder = root.filePath("data");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + "/file.json";
    ASSERT_TRUE(JsonEditor::saveJsonFile(path, object(R"({"old":1})")).ok);
    const QByteArray before = readFile(path);

    // Declared outside the block so that the checks run once readOnly has been destroyed.
    Result<void> result;
    {
        ReadOnlyFolder readOnly(folder);
        // Where the folder stays writable in spite of the lock, the save would succeed and prove
        // nothing, so the test is skipped.
        if (!readOnly.isEffective())
            GTEST_SKIP() << "cannot make a folder read-only here";
        result = JsonEditor::saveJsonFile(path, object(R"({"new":2})"));
    }
    EXPECT_EQ(result.error, "Unable to open file for writing: " + path);
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList { "file.json" });
}

TEST(JsonEditor, ParseJsonObjectNamesOnlyTheContext)
{
    // The error carries the given context and neither the parser's message nor any of the text. A
    // valid array at the root gets a message of its own. Both the QByteArray and the QString
    // overload are covered.
    EXPECT_EQ(parseJsonObject(QByteArray("{nope"), "oauth").error, "Unable to parse JSON: oauth");
    EXPECT_EQ(parseJsonObject(QStringLiteral("[1]"), "whitelist").error, "JSON does not have an object at the root: whitelist");
    const Result<QJsonObject> parsed = parseJsonObject(QStringLiteral(R"({"name":"Grüße"})"), "oauth");
    ASSERT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.value.value("name").toString(), QStringLiteral("Grüße"));
}
