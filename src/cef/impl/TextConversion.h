/*
 * Declares the two conversions between CefString and QString text.
 */
#pragma once

#include "include/internal/cef_string.h"

#include <QString>

namespace cefimpl {

CefString cefText(const QString& text);
QString qtText(const CefString& text);

} // namespace cefimpl
