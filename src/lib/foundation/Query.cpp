/*
 * Checks a JSON object of requirements against a map of known facts and returns a verdict with the
 * messages of the failed conditions. evaluate looks up each key in the context and applies the
 * operators named under it from a fixed table; all conditions must hold. Nothing is kept between
 * calls.
 */
#include "foundation/Query.h"

#include <QJsonValue>

namespace {

const QString ERROR_MESSAGE_KEY = QStringLiteral("error_message");
const QString VALUE_PLACEHOLDER = QStringLiteral("$value");

// QVariant's own three-way ordering: numbers by value, texts as texts (so
// "2.17" orders before "2.5"). Qt marks these operators deprecated because
// the ordering is loose across types; it is exactly what feeds rely on.
QT_WARNING_PUSH
QT_WARNING_DISABLE_DEPRECATED
bool greater(const QVariant& fact, const QVariant& expected) { return fact > expected; }
bool greaterOrEqual(const QVariant& fact, const QVariant& expected) { return fact >= expected; }
bool less(const QVariant& fact, const QVariant& expected) { return fact < expected; }
bool lessOrEqual(const QVariant& fact, const QVariant& expected) { return fact <= expected; }
QT_WARNING_POP

// JSON numbers are doubles, whatever form the document wrote them in.
QVariant expectedValue(const QJsonValue& value)
{
    if (value.isDouble())
        return QVariant(value.toDouble());
    return value.toVariant();
}

} // namespace

// The keys are the operator names as requirements write them. The fact is the left operand, so
// "$gt" means fact > expected.
const QMap<QString, Query::Predicate> Query::operators = {
    { QStringLiteral("$eq"), [](const QVariant& fact, const QVariant& expected) { return fact == expected; } },
    { QStringLiteral("$ne"), [](const QVariant& fact, const QVariant& expected) { return fact != expected; } },
    { QStringLiteral("$gt"), greater },
    { QStringLiteral("$gte"), greaterOrEqual },
    { QStringLiteral("$lt"), less },
    { QStringLiteral("$lte"), lessOrEqual },
};

Query::Query(QMap<QString, QVariant> context)
    : m_context(std::move(context))
{
}

// Empty requirements are met. A failed condition does not stop the loop, so the messages of all
// failures are gathered; an unknown fact or operator does stop it and drops the messages gathered
// so far.
std::pair<bool, QStringList> Query::evaluate(const QJsonObject& requirements) const
{
    bool ok = true;
    QStringList messages;
    // QJsonObject iterates its keys in sorted order.
    for (auto requirement = requirements.constBegin(); requirement != requirements.constEnd(); ++requirement) {
        const auto fact = m_context.constFind(requirement.key());
        if (fact == m_context.constEnd())
            return { false, {} };

        // A plain value is short for "$eq". It has no place for a message, so its failure adds
        // none.
        if (!requirement.value().isObject()) {
            if (!operators.value(QStringLiteral("$eq"))(*fact, expectedValue(requirement.value())))
                ok = false;
            continue;
        }

        const QJsonObject conditions = requirement.value().toObject();
        const QString message = conditions.value(ERROR_MESSAGE_KEY).toString();
        for (auto condition = conditions.constBegin(); condition != conditions.constEnd(); ++condition) {
            if (condition.key() == ERROR_MESSAGE_KEY)
                continue;
            const auto predicate = operators.constFind(condition.key());
            if (predicate == operators.constEnd())
                return { false, {} };
            if ((*predicate)(*fact, expectedValue(condition.value())))
                continue;
            // One message per failed condition: with the fact 5, "$gt": 5 and "$ne": 5 both fail,
            // and the same message is added twice.
            ok = false;
            // replace changes the string in place, so it works on a copy and the placeholder stays
            // for the next failure.
            if (!message.isEmpty())
                messages.append(QString(message).replace(VALUE_PLACEHOLDER, fact->toString()));
        }
    }
    if (ok)
        return { true, {} };
    return { false, messages };
}
