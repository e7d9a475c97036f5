/*
 * Builds the JSON text that brings the page from the tool list it was last sent to the current
 * one. textFor() compares the new parts with the copy in m_sent by name, and appendListChange()
 * compares rows by key, so that an unchanged row shrinks to its key. m_sent is replaced after the
 * text is built, since the comparison reads the old copy until then.
 */
#include "page/PageModelChanges.h"

#include <QDebug>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace {

// A key as a JSON string.
QByteArray keyText(const QString& key)
{
    // QJsonDocument does the escaping but writes only arrays and objects, so the key travels in an
    // array whose brackets are cut off: a"b gives ["a\"b"], then "a\"b".
    QByteArray text = QJsonDocument(QJsonArray { key }).toJson(QJsonDocument::Compact);
    return text.mid(1, text.size() - 2);
}

// The rows by key; a key that is empty or not unique names no row.
QHash<QString, const JsonTextPieces*> rowsByKey(const QVector<PageModelParts::Row>& rows)
{
    // The pointers lead into rows, which must outlive the hash unchanged. A repeated key keeps its
    // entry with nullptr, so a third row with that key cannot bring it back.
    QHash<QString, const JsonTextPieces*> byKey;
    byKey.reserve(rows.size());
    for (const PageModelParts::Row& row : rows) {
        if (row.key.isEmpty())
            continue;
        const auto found = byKey.find(row.key);
        if (found == byKey.end())
            byKey.insert(row.key, &row.text);
        else
            found.value() = nullptr;
    }
    return byKey;
}

bool sameRows(const QVector<PageModelParts::Row>& a, const QVector<PageModelParts::Row>& b)
{
    // Order counts: the same rows in another order make the list differ.
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (a.at(i).key != b.at(i).key || a.at(i).text != b.at(i).text)
            return false;
    }
    return true;
}

// The list's rows, each the page holds by its key alone.
void appendListChange(const QVector<PageModelParts::Row>& rows, const QVector<PageModelParts::Row>& sent, QByteArray* text)
{
    const QHash<QString, const JsonTextPieces*> held = rowsByKey(sent);
    const QHash<QString, const JsonTextPieces*> current = rowsByKey(rows);
    text->append('[');
    for (int i = 0; i < rows.size(); ++i) {
        if (i > 0)
            text->append(',');
        const PageModelParts::Row& row = rows.at(i);
        const JsonTextPieces* before = held.value(row.key, nullptr);
        // The key must be unique in both lists, or it could not tell which row is meant. With a
        // and b sent before, and now b unchanged and a new c, the text is "b" followed by the
        // whole of c; a goes by not being named.
        if (before != nullptr && current.value(row.key, nullptr) != nullptr && *before == row.text)
            text->append(keyText(row.key));
        else
            row.text.appendTo(text);
    }
    text->append(']');
}

void appendName(const QByteArray& name, QByteArray* text)
{
    // An opening brace at the end means the object is still empty, so no comma is due.
    if (!text->endsWith('{'))
        text->append(',');
    text->append('"');
    text->append(name);
    text->append("\":");
}

} // namespace

QByteArray PageModelChanges::textFor(const PageModelParts& parts)
{
    if (!m_sent.has_value()) {
        m_sent = parts;
        QByteArray whole = parts.wholeText();
        qDebug() << "The page is sent the whole tool list:" << whole.size() << "bytes";
        return whole;
    }
    // If nothing differs, the finished text is {"changes":{}}.
    QByteArray text("{\"changes\":{");
    for (const PageModelParts::Member& member : parts.members) {
        const auto sent = std::find_if(
            m_sent->members.cbegin(), m_sent->members.cend(), [&](const PageModelParts::Member& held) { return held.name == member.name; });
        if (sent != m_sent->members.cend() && sent->text == member.text)
            continue;
        appendName(member.name, &text);
        text.append(member.text);
    }
    for (const PageModelParts::List& list : parts.lists) {
        const auto sent = std::find_if(
            m_sent->lists.cbegin(), m_sent->lists.cend(), [&](const PageModelParts::List& held) { return held.name == list.name; });
        const QVector<PageModelParts::Row> held = sent != m_sent->lists.cend() ? sent->rows : QVector<PageModelParts::Row>();
        if (sent != m_sent->lists.cend() && sameRows(list.rows, held))
            continue;
        appendName(list.name, &text);
        appendListChange(list.rows, held, &text);
    }
    text.append("}}");
    m_sent = parts;
    qDebug() << "The page is sent what changed of the tool list:" << text.size() << "bytes";
    return text;
}
