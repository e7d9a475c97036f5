/*
 * Both directions go through UTF-16, the encoding QString uses itself.
 */
#include "impl/TextConversion.h"

namespace cefimpl {

CefString cefText(const QString& text) { return CefString(text.toStdU16String()); }

QString qtText(const CefString& text) { return QString::fromStdU16String(text.ToString16()); }

} // namespace cefimpl
