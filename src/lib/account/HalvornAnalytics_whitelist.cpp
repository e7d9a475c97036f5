/*
 * Filters analytics events against a JSON whitelist. processWhitelist parses the document and
 * keeps, by group id, the rules of the groups whose build ranges take in the given build.
 * isEventIdAllowed then checks one event id against the "event_id" rules of such a group, looking
 * up named enums in the same rules object. The only state kept between calls is a per-thread cache
 * of compiled patterns.
 */
#include "account/HalvornAnalytics.h"

#include "foundation/JsonEditor.h"
#include "foundation/Version.h"

#include <QHash>
#include <QJsonArray>
#include <QRegExp>

namespace {

const QString VERSION_PLACEHOLDER = QStringLiteral("{regexp#version}");
// A dotted version. Written so that a long run of digits that cannot match
// fails at once instead of trying every way to split it.
const QString VERSION_PATTERN = QStringLiteral("\\d+(?:\\.\\d+)*");

// Whether the rule's pattern matches the whole event id. The rule's other
// characters keep their regular-expression meaning.
bool matchesPattern(const QString& rule, const QString& eventId)
{
    // Compiled patterns per thread: the rules repeat for every record.
    thread_local QHash<QString, QRegExp> compiled;
    auto pattern = compiled.find(rule);
    if (pattern == compiled.end()) {
        QString text = rule;
        // The cache key stays the unexpanded rule, so this replacement runs once per rule and
        // thread. For example, "v{regexp#version}" then matches "v2021.3" but not "v2021.", since
        // each dot needs digits after it.
        text.replace(VERSION_PLACEHOLDER, VERSION_PATTERN);
        pattern = compiled.insert(rule, QRegExp(text, Qt::CaseSensitive, QRegExp::RegExp));
    }
    return pattern->exactMatch(eventId);
}

bool allowedByEnum(const QJsonObject& rules, const QString& name, const QString& eventId)
{
    // An unknown enum name or a value of another type turns into an empty array here, so the
    // reference matches nothing instead of failing.
    const QJsonArray values = rules.value(QStringLiteral("enums")).toObject().value(name).toArray();
    for (const QJsonValue& value : values) {
        const QString text = value.toString();
        if (text == eventId)
            return true;
        if (text.contains(VERSION_PLACEHOLDER) && matchesPattern(text, eventId))
            return true;
    }
    return false;
}

} // namespace

bool HalvornAnalytics::isEventIdAllowed(const Whitelist& whitelist, const QString& eventId)
{
    if (eventId == QLatin1String("invoked") || eventId == QLatin1String("registered"))
        return true;
    const QJsonArray eventRules = whitelist.rules.value(QStringLiteral("event_id")).toArray();
    // A missing "event_id" entry also reads as an empty array: a group that sets no event rules
    // accepts every id.
    if (eventRules.isEmpty())
        return true;
    for (const QJsonValue& value : eventRules) {
        const QString rule = value.toString();
        if (rule == eventId)
            return true;
        if (rule == QLatin1String("{enum#state}"))
            return eventId == QLatin1String("enabled") || eventId == QLatin1String("disabled");
        if (rule.startsWith(QLatin1String("enum#"))) {
            if (allowedByEnum(whitelist.rules, rule.mid(5), eventId))
                return true;
            continue;
        }
        // The prefix has 6 characters and the closing brace 1, hence size minus 7:
        // "{enum#actions}" has 14 characters, and 7 from position 6 give "actions".
        if (rule.startsWith(QLatin1String("{enum#"))) {
            if (allowedByEnum(whitelist.rules, rule.mid(6, rule.size() - 7), eventId))
                return true;
            continue;
        }
        // The choices stand in the rule itself: "{enum:on|off}" gives "on|off", which allows
        // exactly "on" and "off".
        if (rule.startsWith(QLatin1String("{enum:"))) {
            if (rule.mid(6, rule.size() - 7).split(QLatin1Char('|')).contains(eventId))
                return true;
            continue;
        }
        if (rule.contains(VERSION_PLACEHOLDER) && matchesPattern(rule, eventId))
            return true;
    }
    return false;
}

// One matching range is enough. Both ends are inclusive, because only a strict "less than" rules a
// build out, and a range without "to" has no upper end. An empty list matches no build.
bool HalvornAnalytics::checkBuildRange(const QJsonArray& builds, const QString& build)
{
    const Version current(build);
    for (const QJsonValue& range : builds) {
        const QJsonObject bounds = range.toObject();
        if (current < Version(bounds.value(QStringLiteral("from")).toString()))
            continue;
        if (!bounds.contains(QStringLiteral("to")) || !(Version(bounds.value(QStringLiteral("to")).toString()) < current))
            return true;
    }
    return false;
}

Result<QMap<QString, Whitelist>> HalvornAnalytics::processWhitelist(const QByteArray& document, const QString& build)
{
    const Result<QJsonObject> root = parseJsonObject(document, QStringLiteral("whitelist"));
    if (!root.ok)
        return errorResult(QStringLiteral("Failed to parse TELVEX whitelist:") + root.error);
    QMap<QString, Whitelist> whitelists;
    for (const QJsonValue value : root.value.value(QStringLiteral("groups")).toArray()) {
        const QJsonObject group = value.toObject();
        // A later group with the same id replaces the earlier one.
        if (checkBuildRange(group.value(QStringLiteral("builds")).toArray(), build))
            whitelists.insert(group.value(QStringLiteral("id")).toString(), Whitelist { group.value(QStringLiteral("rules")).toObject() });
    }
    return valueResult(whitelists);
}
