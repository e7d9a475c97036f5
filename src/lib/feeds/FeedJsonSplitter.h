#pragma once

#include "feeds/JsonTextCursor.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QVector>

#include <optional>

// Parses a feed's JSON text in pieces while more of it is still being
// decoded. A feed is one object whose bulk lies in its arrays ("entries",
// "patches"); the splitter reads the text as it grows, cuts those arrays at
// commas between their elements into runs of elements, and parses each run
// as soon as it is complete. At the end the text outside the arrays is parsed
// with each array's content replaced by its number, and the parsed runs take
// their places.
//
// The runs and that outline together are the whole text, each parsed by
// Qt's own parser, so a text is taken exactly when it parses whole. Where any
// piece does not parse (or the text is no object), there is no result and the
// caller parses the whole text itself, which also gives the error.
class FeedJsonSplitter {
public:
    // Runs are cut once they hold at least runSize bytes.
    static constexpr int DEFAULT_RUN_SIZE = 256 << 10;
    explicit FeedJsonSplitter(int runSize = DEFAULT_RUN_SIZE)
        : m_runSize(runSize)
    {
    }

    // Reads text[scanned, available) and parses the runs completed in it.
    // The text's first `available` bytes must not change between calls.
    void advance(const char* text, qint64 available);
    // The parsed document, once text (of which advance saw a prefix, or
    // nothing) is whole.
    std::optional<QJsonObject> finish(const QByteArray& text);

private:
    struct Array {
        qint64 open = 0;
        qint64 close = -1;
        QVector<QJsonArray> runs;
    };

    void cutRun(const char* text, qint64 end);

    const int m_runSize;
    // Also fails where a run does not parse.
    JsonTextCursor m_cursor { nullptr, 0 };
    bool m_started = false;
    // The top-level array being read, as an index into m_arrays.
    int m_openArray = -1;
    qint64 m_runStart = 0;
    bool m_runCut = false;
    QVector<Array> m_arrays;
};
