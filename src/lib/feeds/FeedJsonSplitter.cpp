#include "feeds/FeedJsonSplitter.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QStringList>

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isBlank(const char* begin, const char* end)
{
    for (const char* c = begin; c < end; ++c) {
        if (!isSpace(*c))
            return false;
    }
    return true;
}

} // namespace

void FeedJsonSplitter::advance(const char* text, qint64 available)
{
    for (qint64 i = m_scanned; i < available && !m_failed; ++i) {
        const char c = text[i];
        if (m_inString) {
            if (m_escaped)
                m_escaped = false;
            else if (c == '\\')
                m_escaped = true;
            else if (c == '"')
                m_inString = false;
            continue;
        }
        if (!m_started) {
            if (isSpace(c))
                continue;
            // Anything but an object (a byte order mark too) is left to the
            // parser of the whole text.
            m_started = true;
            if (c != '{') {
                m_failed = true;
                break;
            }
        }
        switch (c) {
        case '"':
            m_inString = true;
            break;
        case '{':
        case '[':
            ++m_depth;
            if (m_depth == 2 && c == '[') {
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
            if (m_depth == 2 && m_openArray >= 0) {
                if (c != ']' || (m_runCut && isBlank(text + m_runStart, text + i))) {
                    m_failed = true;
                    break;
                }
                if (!isBlank(text + m_runStart, text + i))
                    cutRun(text, i);
                m_arrays[m_openArray].close = i;
                m_openArray = -1;
            }
            --m_depth;
            break;
        case ',':
            if (m_depth == 2 && m_openArray >= 0 && i - m_runStart >= m_runSize) {
                if (isBlank(text + m_runStart, text + i)) {
                    m_failed = true;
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
    m_scanned = qMax(m_scanned, available);
}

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
        m_failed = true;
        return;
    }
    m_arrays[m_openArray].runs.push_back(document.array());
}

std::optional<QJsonObject> FeedJsonSplitter::finish(const QByteArray& text)
{
    advance(text.constData(), text.size());
    if (m_failed || !m_started || m_depth != 0 || m_inString || m_openArray >= 0)
        return std::nullopt;

    // The text outside the arrays, each array's content replaced by its number.
    QByteArray outline;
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
        const int k = placeholder.size() == 1 ? placeholder.at(0).toInt(-1) : -1;
        if (k < 0 || k >= m_arrays.size())
            return std::nullopt;
        const QVector<QJsonArray>& runs = m_arrays[k].runs;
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
