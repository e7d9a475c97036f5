#pragma once

#include <QJsonObject>

// The rules of one statistics group of the whitelist: "event_id", the rule
// strings, and "enums", the named lists that rules refer to.
struct Whitelist {
    QJsonObject rules;
};
