#pragma once

#include <QWebEngineScript>

namespace cefimpl {
// The renderer side of the query bridge, run in the page's main world when
// each document is created: the web channel client and the page's query
// functions over it.
QWebEngineScript pageScript();
} // namespace cefimpl
