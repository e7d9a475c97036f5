/*
 * Keeps text as UTF-16 and converts it from and to UTF-8 and wide strings by way of QString; a
 * null character pointer gives an empty string.
 */
#include "include/internal/cef_string.h"

#include <QString>

CefString::CefString(const std::string& utf8) { FromString(utf8); }

CefString::CefString(const char* utf8) { FromString(utf8 ? std::string(utf8) : std::string()); }

CefString::CefString(const std::wstring& wide)
    : m_text(QString::fromStdWString(wide).toStdU16String())
{
}

std::string CefString::ToString() const { return QString::fromStdU16String(m_text).toStdString(); }

std::wstring CefString::ToWString() const { return QString::fromStdU16String(m_text).toStdWString(); }

bool CefString::FromString(const std::string& utf8)
{
    m_text = QString::fromStdString(utf8).toStdU16String();
    return true;
}

bool CefString::FromASCII(const char* ascii)
{
    // Read as Latin-1, one character per byte: byte 0xE9 becomes U+00E9, where FromString would
    // expect UTF-8.
    m_text = QString::fromLatin1(ascii ? ascii : "").toStdU16String();
    return true;
}

bool CefString::FromString16(const std::u16string& utf16)
{
    m_text = utf16;
    return true;
}
