#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <utility>

// Evaluates the requirements object of a feed entry against a table of named
// machine facts. Each key names a fact and holds either an operator object
// ({"$gte": 10, "error_message": "... $value ..."}) or a plain value that
// the fact must equal. Every condition must hold; there is no "or".
class Query {
public:
    using Predicate = std::function<bool(const QVariant& fact, const QVariant& expected)>;

    // "$eq", "$ne", "$gt", "$gte", "$lt", "$lte", built before main and only
    // read afterwards, so evaluations may run on any thread.
    static const QMap<QString, Predicate> operators;

    explicit Query(QMap<QString, QVariant> context);

    // Whether every condition holds, and the messages of the failed ones.
    // An unknown fact or operator fails without any message at all.
    std::pair<bool, QStringList> evaluate(const QJsonObject& requirements) const;

private:
    QMap<QString, QVariant> m_context;
};
