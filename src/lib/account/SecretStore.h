#pragma once

#include "foundation/Result.h"

#include <QString>

#include <functional>
#include <optional>

class QObject;

// A store of text secrets by service and key. Operations finish later, and
// their callbacks run on the thread of `context`; a callback never runs after
// `context` is destroyed. A read of an entry that does not exist succeeds
// with no value, so that callers can tell it from a keychain that failed.
class SecretStore {
public:
    using ReadDone = std::function<void(const Result<std::optional<QString>>&)>;
    using WriteDone = std::function<void(const Result<void>&)>;

    virtual ~SecretStore() = default;

    virtual void read(const QString& service, const QString& key, QObject* context, ReadDone done) = 0;
    virtual void write(const QString& service, const QString& key, const QString& secret, QObject* context, WriteDone done) = 0;
};
