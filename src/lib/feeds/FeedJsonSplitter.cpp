/*
 * Cuts the arrays directly inside the top-level object into separately parsed runs, then puts them
 * back into the parsed remainder. advance() may be called repeatedly with a longer text and goes
 * on where the cursor stopped. Positions are kept as offsets, not pointers, so finish() may pass
 * the same text in another buffer. A failed cursor stands for every kind of refusal, and finish()
 * then returns nothing.
 */
#include "feeds/FeedJsonSplitter.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QStringList>

void FeedJsonSplitter::advance(const char* text, qint64 available)
{
    m_cursor.extend(text, available);
    if (!m_started) {
        const char first = m_cursor.peek();
        if (m_cursor.atEnd())
            return;
        // Anything but an object (a byte order mark too) is left to the
        // parser of the whole text.
        m_started = true;
        if (first != '{') {
            m_cursor.fail();
            return;
        }
    }
    for (char c = m_cursor.nextStructural(); c != '\0'; c = m_cursor.nextStructural()) {
        const qint64 i = m_cursor.position() - 1;
        switch (c) {
        case '[':
            // The depth already counts this bracket: 1 is the feed object, 2 an array that is its
            // direct member. Deeper arrays stay inside their run.
            if (m_cursor.depth() == 2) {
                Array array;
                array.open = i;
                m_arrays.push_back(array);
                m_openArray = m_arrays.size() - 1;
                m_runStart = i + 1;
                m_runCut = false;
            }
            break;
        case '}':
        case ']':
            if (m_cursor.depth() == 1 && m_openArray >= 0) {
                // A blank rest after a cut means a trailing comma, as in "[1,]" cut after the 1.
                // The whole text would not parse, but the separate runs would, so it is refused
                // here.
                if (c != ']' || (m_runCut && JsonTextCursor::isBlank(text + m_runStart, text + i))) {
                    m_cursor.fail();
                    break;
                }
                // An array with nothing in it gets no run at all; finish() makes it an empty
                // array.
                if (!JsonTextCursor::isBlank(text + m_runStart, text + i))
                    cutRun(text, i);
                m_arrays[m_openArray].close = i;
                m_openArray = -1;
            }
            break;
        case ',':
            // Only commas between the array's own elements count, so a run never splits an
            // element. A run ends at the first such comma at or past the size limit.
            if (m_cursor.depth() == 2 && m_openArray >= 0 && i - m_runStart >= m_runSize) {
                // A blank run would parse as "[]" and hide a comma that has no element before it.
                if (JsonTextCursor::isBlank(text + m_runStart, text + i)) {
                    m_cursor.fail();
                    break;
                }
                cutRun(text, i);
                m_runStart = i + 1;
                m_runCut = true;
            }
            break;
        default:
            break;
        }
    }
}

// Parses the elements from m_runStart up to end, exclusive, as an array of their own; the two
// extra bytes are the brackets added around them.
void FeedJsonSplitter::cutRun(const char* text, qint64 end)
{
    QByteArray run;
    run.reserve(int(end - m_runStart) + 2);
    run.append('[');
    run.append(text + m_runStart, int(end - m_runStart));
    run.append(']');
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(run, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        m_cursor.fail();
        return;
    }
    m_arrays[m_openArray].runs.push_back(document.array());
}

std::optional<QJsonObject> FeedJsonSplitter::finish(const QByteArray& text)
{
    // Reads whatever earlier calls did not reach, which is the whole text if there were none.
    advance(text.constData(), text.size());
    if (m_cursor.failed() || !m_started || m_cursor.depth() != 0 || m_cursor.inString() || m_openArray >= 0)
        return std::nullopt;

    // The text outside the arrays, each array's content replaced by its number.
    QByteArray outline;
    // For example, {"a":[5,6],"b":[]} becomes {"a":[0],"b":[1]}: the copy includes each '[' and
    // resumes at the matching ']'.
    qint64 from = 0;
    for (int k = 0; k < m_arrays.size(); ++k) {
        outline.append(text.constData() + from, int(m_arrays[k].open + 1 - from));
        outline.append(QByteArray::number(k));
        from = m_arrays[k].close;
    }
    outline.append(text.constData() + from, int(text.size() - from));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(outline, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;

    QJsonObject object = document.object();
    const QStringList keys = object.keys();
    for (const QString& key : keys) {
        const QJsonValue value = object.value(key);
        if (!value.isArray())
            continue;
        const QJsonArray placeholder = value.toArray();
        // Each array left at the top of the outline must hold just its number. If a key occurs
        // twice, the number tells which of the arrays the parser kept.
        const int k = placeholder.size() == 1 ? placeholder.at(0).toInt(-1) : -1;
        if (k < 0 || k >= m_arrays.size())
            return std::nullopt;
        const QVector<QJsonArray>& runs = m_arrays[k].runs;
        // A single run already is the complete array, so it needs no copying element by element.
        if (runs.size() == 1) {
            object.insert(key, runs.first());
            continue;
        }
        QJsonArray whole;
        for (const QJsonArray& run : runs) {
            for (const QJsonValue& element : run)
                whole.append(element);
        }
        object.insert(key, whole);
    }
    return object;
}
