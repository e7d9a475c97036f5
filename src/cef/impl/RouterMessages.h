#pragma once

#include "include/wrapper/cef_message_router.h"

namespace cefimpl {

// The router's process messages.
// Query ("<query function>Msg"), renderer to browser:
//   [0] "query", [1] context id, [2] request id, [3] request, [4] persistent
// Answer (same name), browser to renderer:
//   [0] "answer", [1] context id, [2] request id, [3] success,
//   [4] response or error text, [5] error code, [6] the query stays pending
// Cancel ("<cancel function>Msg"), renderer to browser:
//   [0] context id, [1] request id or kAllRequests
inline const CefString kQueryKind("query");
inline const CefString kAnswerKind("answer");
constexpr int kAllRequests = -1;
constexpr int kCanceledErrorCode = -1;
inline const char* const kCanceledErrorMessage = "The query has been canceled";

inline CefString queryMessageName(const CefMessageRouterConfig& config) { return CefString(config.js_query_function.ToString() + "Msg"); }

inline CefString cancelMessageName(const CefMessageRouterConfig& config) { return CefString(config.js_cancel_function.ToString() + "Msg"); }

} // namespace cefimpl
