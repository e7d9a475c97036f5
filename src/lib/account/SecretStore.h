#pragma once

#include "foundation/Result.h"

#include <QString>

#include <functional>

class QObject;

// A store of text secrets by service and key. Operations finish later, and
// their callbacks run on the thread of `context`; a callback never runs after
// `context` is destroyed.
class SecretStore {
public:
    using ReadDone = std::function<void(const Result<QString>&)>;
    using WriteDone = std::function<void(const Result<void>&)>;

    virtual ~SecretStore() = default;

    virtual void read(const QString& service, const QString& key, QObject* context, ReadDone done) = 0;
    virtual void write(const QString& service, const QString& key, const QString& secret, QObject* context, WriteDone done) = 0;
};
