/*
 * Checks the text a page is sent for its model: everything the first time, after that only the
 * members and lists that differ from what was sent last. The parts helper turns short row
 * notations into a model, and each case passes one PageModelChanges the old model, the new one and
 * the new one again, so its memory of the last text is tested too. In a changed list, a row that
 * stayed the same is named by its key and another is written out, in the list's present order.
 */
#include "page/PageModelChanges.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

// A model of one member and two lists; each row is written "key=text", its
// text an object naming it.
PageModelParts parts(const QByteArray& count, const QStringList& remote, const QStringList& local = {})
{
    // Splits at the first "=": "b=2" gets the key b and the text {"key":"b","v":"2"}. The text is
    // appended in two pieces, so comparing and writing rows must work across pieces.
    const auto rows = [](const QStringList& written) {
        QVector<PageModelParts::Row> result;
        for (const QString& row : written) {
            JsonTextPieces text;
            text.append("{\"key\":\"" + row.section('=', 0, 0).toUtf8() + "\",");
            text.append("\"v\":\"" + row.section('=', 1).toUtf8() + "\"}");
            result.append({ row.section('=', 0, 0), text });
        }
        return result;
    };
    PageModelParts made;
    // The count is pasted in as JSON text, so "1" becomes the number 1 and not a string.
    made.members = { { "default_updates", "{\"count\":" + count + "}" } };
    made.lists = { { "local", rows(local) }, { "remote", rows(remote) } };
    return made;
}

} // namespace

TEST(PageModelChanges, TheWholeListFirstThenWhatChanged)
{
    // Each row: the parts sent before, the parts now, and the text sent.
    const struct {
        const char* what;
        PageModelParts before;
        PageModelParts now;
        QByteArray text;
    } cases[] = {
        { "nothing changed", parts("0", { "a=1", "b=1" }), parts("0", { "a=1", "b=1" }), R"({"changes":{}})" },
        { "one row changed", parts("0", { "a=1", "b=1", "c=1" }), parts("0", { "a=1", "b=2", "c=1" }),
            R"({"changes":{"remote":["a",{"key":"b","v":"2"},"c"]}})" },
        { "a member changed", parts("0", { "a=1" }), parts("1", { "a=1" }), R"({"changes":{"default_updates":{"count":1}}})" },
        { "rows moved", parts("0", { "a=1", "b=1" }), parts("0", { "b=1", "a=1" }), R"({"changes":{"remote":["b","a"]}})" },
        { "a row came and one went", parts("0", { "a=1", "b=1" }), parts("0", { "a=1", "c=1" }),
            R"({"changes":{"remote":["a",{"key":"c","v":"1"}]}})" },
        { "a row moved to another list", parts("0", { "a=1", "b=1" }), parts("0", { "a=1" }, { "b=1" }),
            R"({"changes":{"local":[{"key":"b","v":"1"}],"remote":["a"]}})" },
        { "a list emptied", parts("0", { "a=1" }), parts("0", {}), R"({"changes":{"remote":[]}})" },
        // A key the page could not tell apart names no row: such rows go whole.
        { "keys twice", parts("0", { "a=1", "a=2", "b=1" }), parts("0", { "a=1", "a=2", "b=2" }),
            R"({"changes":{"remote":[{"key":"a","v":"1"},{"key":"a","v":"2"},{"key":"b","v":"2"}]}})" },
        { "a key twice now", parts("0", { "a=1", "b=1" }), parts("0", { "a=1", "a=1" }),
            R"({"changes":{"remote":[{"key":"a","v":"1"},{"key":"a","v":"1"}]}})" },
        { "a key with quotes", parts("0", { "x\"y\\=1", "b=1" }), parts("0", { "x\"y\\=1", "b=2" }),
            R"({"changes":{"remote":["x\"y\\",{"key":"b","v":"2"}]}})" },
    };
    for (const auto& c : cases) {
        // A new object for each case; a shared one would measure the first text from the case
        // before.
        PageModelChanges changes;
        EXPECT_EQ(changes.textFor(c.before), c.before.wholeText()) << c.what;
        EXPECT_EQ(changes.textFor(c.now), c.text) << c.what;
        // The next change is measured from what was sent last.
        EXPECT_EQ(changes.textFor(c.now), R"({"changes":{}})") << c.what;
    }
}

TEST(PageModelChanges, APageThatStartsOverGetsTheWholeListAgain)
{
    PageModelChanges changes;
    const PageModelParts model = parts("2", { "a=1" }, { "l=1" });
    EXPECT_EQ(model.wholeText(), R"({"default_updates":{"count":2},"local":[{"key":"l","v":"1"}],"remote":[{"key":"a","v":"1"}]})");
    // The text is dropped, as the call is only needed for what it makes the object remember:
    // without forget() the next text would be {"changes":{}}.
    changes.textFor(model);
    changes.forget();
    EXPECT_EQ(changes.textFor(model), model.wholeText());
}
