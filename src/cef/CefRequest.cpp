/*
 * Creates requests and responses and gives both the same header handling through two templates
 * that work on either one's map.
 */
#include "include/cef_request.h"

namespace {
// An empty result can mean that the header is missing or that its value is empty.
template <class Map> CefString headerByName(const Map& headers, const CefString& name)
{
    const auto it = headers.find(name);
    return it == headers.end() ? CefString() : it->second;
}

template <class Map> void setHeader(Map& headers, const CefString& name, const CefString& value, bool overwrite)
{
    // The old entry has to go first, because emplace does not replace it. Without overwrite, a
    // header that is already present keeps its value.
    if (overwrite)
        headers.erase(name);
    else if (headers.count(name))
        return;
    headers.emplace(name, value);
}
} // namespace

CefRefPtr<CefRequest> CefRequest::Create() { return new CefRequest(); }

CefString CefRequest::GetHeaderByName(const CefString& name) const { return headerByName(m_headers, name); }

void CefRequest::SetHeaderByName(const CefString& name, const CefString& value, bool overwrite)
{
    setHeader(m_headers, name, value, overwrite);
}

CefRefPtr<CefResponse> CefResponse::Create() { return new CefResponse(); }

CefString CefResponse::GetHeaderByName(const CefString& name) const { return headerByName(m_headers, name); }

void CefResponse::SetHeaderByName(const CefString& name, const CefString& value, bool overwrite)
{
    setHeader(m_headers, name, value, overwrite);
}
