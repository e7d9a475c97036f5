/*
 * Holds the two halves of a resource exchange, request and response, as plain data. Objects come
 * from the static Create methods, since the constructors are private, and are shared through
 * CefRefPtr. The inline setters store what they are given without checking it, and the inline
 * getters hand out copies, so editing a returned value leaves the object unchanged.
 */
#pragma once

#include "include/cef_base.h"

#include <map>

// One network request as the handlers see it. URLs of the page scheme are
// shown in their public form ("qrc://..."), whatever the engine uses inside.
class CefRequest : public virtual CefBaseRefCounted {
public:
    using HeaderMap = std::multimap<CefString, CefString>;

    static CefRefPtr<CefRequest> Create();

    bool IsReadOnly() const { return false; }
    CefString GetURL() const { return m_url; }
    void SetURL(const CefString& url) { m_url = url; }
    CefString GetMethod() const { return m_method; }
    void SetMethod(const CefString& method) { m_method = method; }
    CefString GetReferrerURL() const { return m_referrer; }
    void SetReferrer(const CefString& url) { m_referrer = url; }
    // Replaces the content of the caller's map. To edit headers in bulk, fetch this copy, change
    // it and pass it to SetHeaderMap.
    void GetHeaderMap(HeaderMap& headers) const { headers = m_headers; }
    // Drops all earlier headers, including those added by SetHeaderByName, so set the map first
    // and single headers after it.
    void SetHeaderMap(const HeaderMap& headers) { m_headers = headers; }
    CefString GetHeaderByName(const CefString& name) const;
    void SetHeaderByName(const CefString& name, const CefString& value, bool overwrite);
    TransitionType GetTransitionType() const { return m_transition; }
    void SetTransitionType(TransitionType type) { m_transition = type; }
    uint64_t GetIdentifier() const { return m_identifier; }
    void SetIdentifier(uint64_t identifier) { m_identifier = identifier; }

private:
    CefRequest() = default;
    CefString m_url;
    CefString m_method { "GET" };
    CefString m_referrer;
    HeaderMap m_headers;
    TransitionType m_transition = TT_EXPLICIT;
    uint64_t m_identifier = 0;
    IMPLEMENT_REFCOUNTING(CefRequest);
};

// The response a resource handler describes in GetResponseHeaders.
class CefResponse : public virtual CefBaseRefCounted {
public:
    using HeaderMap = std::multimap<CefString, CefString>;

    static CefRefPtr<CefResponse> Create();

    bool IsReadOnly() const { return false; }
    ErrorCode GetError() const { return m_error; }
    // Does not touch the status: after SetStatus(200) and SetError, GetStatus still answers 200,
    // so a reader has to look at both.
    void SetError(ErrorCode error) { m_error = error; }
    int GetStatus() const { return m_status; }
    void SetStatus(int status) { m_status = status; }
    CefString GetStatusText() const { return m_statusText; }
    void SetStatusText(const CefString& text) { m_statusText = text; }
    CefString GetMimeType() const { return m_mimeType; }
    void SetMimeType(const CefString& mimeType) { m_mimeType = mimeType; }
    CefString GetCharset() const { return m_charset; }
    void SetCharset(const CefString& charset) { m_charset = charset; }
    CefString GetHeaderByName(const CefString& name) const;
    void SetHeaderByName(const CefString& name, const CefString& value, bool overwrite);
    void GetHeaderMap(HeaderMap& headers) const { headers = m_headers; }
    void SetHeaderMap(const HeaderMap& headers) { m_headers = headers; }
    CefString GetURL() const { return m_url; }
    void SetURL(const CefString& url) { m_url = url; }

private:
    CefResponse() = default;
    ErrorCode m_error = ERR_NONE;
    // 0 is not an HTTP status code; it stays until SetStatus is called.
    int m_status = 0;
    CefString m_statusText;
    CefString m_mimeType;
    CefString m_charset;
    // A multimap, because a response may repeat a header name, as with two Set-Cookie lines.
    HeaderMap m_headers;
    CefString m_url;
    IMPLEMENT_REFCOUNTING(CefResponse);
};
