#pragma once

#include "foundation/Result.h"

#include <QString>

// The answers of the page's methods: the text the page receives, or the
// failure it shows.
namespace PageAnswer {

// The empty answer of an action the method started or did.
Result<QString> done();
// The answer text.
Result<QString> text(const QString& text);
// The empty answer once the operation succeeded, its failure otherwise.
Result<QString> after(const Result<void>& operation);

} // namespace PageAnswer
