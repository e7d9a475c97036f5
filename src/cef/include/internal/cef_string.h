/*
 * Keeps text in one UTF-16 string and converts at the edges, so comparisons and sizes work on
 * UTF-16 units whatever encoding the text came from.
 */
#pragma once

#include <string>
#include <utility>

// The layer's string: UTF-16 text, built from and read as UTF-8, UTF-16 or
// wide text. Qt-side code converts through UTF-8 (ToString/FromString).
class CefString {
public:
    CefString() = default;
    CefString(const std::string& utf8);
    CefString(const char* utf8);
    CefString(const std::u16string& utf16)
        : m_text(utf16)
    {
    }
    CefString(std::u16string&& utf16)
        : m_text(std::move(utf16))
    {
    }
    // A null pointer gives an empty string, since std::u16string must not be built from null.
    CefString(const char16_t* utf16)
        : m_text(utf16 ? utf16 : u"")
    {
    }
    CefString(const std::wstring& wide);

    std::string ToString() const;
    std::u16string ToString16() const { return m_text; }
    std::wstring ToWString() const;
    bool FromString(const std::string& utf8);
    bool FromASCII(const char* ascii);
    bool FromString16(const std::u16string& utf16);

    operator std::string() const { return ToString(); }

    bool empty() const { return m_text.empty(); }
    // Counts UTF-16 units, not characters: a character outside the Basic Multilingual Plane counts
    // as 2.
    size_t length() const { return m_text.length(); }
    size_t size() const { return m_text.size(); }
    const char16_t* c_str() const { return m_text.c_str(); }
    void clear() { m_text.clear(); }

    bool operator==(const CefString& other) const { return m_text == other.m_text; }
    bool operator!=(const CefString& other) const { return m_text != other.m_text; }
    // Orders by unit value, without regard to locale; std::map keys such as CefDictionaryValue's
    // rely on it.
    bool operator<(const CefString& other) const { return m_text < other.m_text; }

private:
    std::u16string m_text;
};
