/*
 * Every success carries a string, empty when there is nothing to tell; a failure keeps the
 * operation's own error text.
 */
#include "page/PageAnswer.h"

namespace PageAnswer {

Result<QString> done() { return valueResult(QString()); }

Result<QString> text(const QString& text) { return valueResult(text); }

Result<QString> after(const Result<void>& operation)
{
    if (!operation.ok)
        return errorResult(operation.error);
    return done();
}

} // namespace PageAnswer
