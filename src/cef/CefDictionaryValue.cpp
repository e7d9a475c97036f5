/*
 * Keeps typed values by key, each stored together with a tag for its type. Setters replace the
 * whole stored value, so the type of a key can change, while the typed getters go through one
 * lookup that demands the exact type. Nothing is converted, and a missing key reads the same as
 * one of another type.
 */
#include "include/cef_values.h"

CefRefPtr<CefDictionaryValue> CefDictionaryValue::Create() { return new CefDictionaryValue(); }

CefRefPtr<CefDictionaryValue> CefDictionaryValue::Copy() const
{
    CefRefPtr<CefDictionaryValue> copy = Create();
    copy->m_values = m_values;
    return copy;
}

bool CefDictionaryValue::Clear()
{
    m_values.clear();
    return true;
}

bool CefDictionaryValue::GetKeys(KeyList& keys) const
{
    // Adds to the caller's list without clearing it first.
    for (const auto& entry : m_values)
        keys.push_back(entry.first);
    return true;
}

cef_value_type_t CefDictionaryValue::GetType(const CefString& key) const
{
    const auto it = m_values.find(key);
    // Tells a missing key apart from a stored zero, false or empty string, which the typed getters
    // cannot.
    return it == m_values.end() ? VTYPE_INVALID : it->second.type;
}

// The pointer leads into this dictionary's own storage, so it must not be used after the key is
// overwritten or the values are cleared.
const CefStoredValue* CefDictionaryValue::at(const CefString& key, cef_value_type_t type) const
{
    const auto it = m_values.find(key);
    return it == m_values.end() || it->second.type != type ? nullptr : &it->second;
}

bool CefDictionaryValue::GetBool(const CefString& key) const
{
    const CefStoredValue* v = at(key, VTYPE_BOOL);
    return v && v->boolValue;
}

int CefDictionaryValue::GetInt(const CefString& key) const
{
    const CefStoredValue* v = at(key, VTYPE_INT);
    return v ? v->intValue : 0;
}

double CefDictionaryValue::GetDouble(const CefString& key) const
{
    // An integer 3 stored under the key reads as 0 here, because its tag is VTYPE_INT.
    const CefStoredValue* v = at(key, VTYPE_DOUBLE);
    return v ? v->doubleValue : 0;
}

CefString CefDictionaryValue::GetString(const CefString& key) const
{
    const CefStoredValue* v = at(key, VTYPE_STRING);
    return v ? v->stringValue : CefString();
}

bool CefDictionaryValue::SetNull(const CefString& key)
{
    // Unlike the other setters this leaves the key present with a default-made value.
    m_values[key] = CefStoredValue();
    return true;
}

bool CefDictionaryValue::SetBool(const CefString& key, bool value)
{
    CefStoredValue v;
    v.type = VTYPE_BOOL;
    v.boolValue = value;
    m_values[key] = v;
    return true;
}

bool CefDictionaryValue::SetInt(const CefString& key, int value)
{
    CefStoredValue v;
    v.type = VTYPE_INT;
    v.intValue = value;
    m_values[key] = v;
    return true;
}

bool CefDictionaryValue::SetDouble(const CefString& key, double value)
{
    CefStoredValue v;
    v.type = VTYPE_DOUBLE;
    v.doubleValue = value;
    m_values[key] = v;
    return true;
}

bool CefDictionaryValue::SetString(const CefString& key, const CefString& value)
{
    CefStoredValue v;
    v.type = VTYPE_STRING;
    v.stringValue = value;
    m_values[key] = v;
    return true;
}
