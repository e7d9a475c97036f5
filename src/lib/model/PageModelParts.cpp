/*
 * Joins the separately kept parts of the page model into one compact JSON object. Members and
 * lists are merged by name in a single pass, and their texts are copied as they are.
 */
#include "model/PageModelParts.h"

namespace {

// A member's name and colon, a comma before every member but the first.
void appendName(const QByteArray& name, QByteArray* text)
{
    // The text must already hold the opening brace: a size of 1 means no member has been written
    // yet.
    text->append(text->size() > 1 ? ",\"" : "\"");
    text->append(name);
    text->append("\":");
}

} // namespace

QByteArray PageModelParts::wholeText() const
{
    int size = 2;
    // The 4 covers two quotes, a colon and a comma; the 6 for a list adds its two brackets.
    for (const Member& member : members)
        size += member.name.size() + member.text.size() + 4;
    for (const List& list : lists) {
        size += list.name.size() + 6;
        for (const Row& row : list.rows)
            size += row.text.size() + 1;
    }
    QByteArray text;
    text.reserve(size);
    text.append('{');
    // Members and lists interleave by name, as Qt's writer sorts them.
    int member = 0;
    int list = 0;
    while (member < members.size() || list < lists.size()) {
        // The merge does not sort, so both vectors must arrive sorted by name.
        if (list >= lists.size() || (member < members.size() && members.at(member).name < lists.at(list).name)) {
            appendName(members.at(member).name, &text);
            text.append(members.at(member).text);
            ++member;
            continue;
        }
        appendName(lists.at(list).name, &text);
        text.append('[');
        const QVector<Row>& rows = lists.at(list).rows;
        for (int i = 0; i < rows.size(); ++i) {
            if (i > 0)
                text.append(',');
            rows.at(i).text.appendTo(&text);
        }
        text.append(']');
        ++list;
    }
    text.append('}');
    return text;
}
