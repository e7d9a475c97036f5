/*
 * Keeps an indexed list of typed values, each stored with a tag for its type. The getters share
 * one lookup that checks both range and type, and give zero, false, empty or null when either
 * fails. The setters share one slot function that grows the list when needed and wipes the old
 * value before the new one is written. Lists and dictionaries are copied on the way in but handed
 * out as stored.
 */
#include "include/cef_values.h"

CefRefPtr<CefListValue> CefListValue::Create() { return new CefListValue(); }

CefRefPtr<CefListValue> CefListValue::Copy() const
{
    CefRefPtr<CefListValue> copy = Create();
    // Copies the elements one level deep: a nested list or dictionary is shared between both
    // copies.
    copy->m_values = m_values;
    return copy;
}

bool CefListValue::SetSize(size_t size)
{
    // Shrinking drops the values at the end; growing adds default-made ones.
    m_values.resize(size);
    return true;
}

bool CefListValue::Clear()
{
    m_values.clear();
    return true;
}

bool CefListValue::Remove(size_t index)
{
    if (index >= m_values.size())
        return false;
    // Later elements move down by one, so indexes held by a caller shift.
    m_values.erase(m_values.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

cef_value_type_t CefListValue::GetType(size_t index) const { return index < m_values.size() ? m_values[index].type : VTYPE_INVALID; }

const CefStoredValue* CefListValue::at(size_t index, cef_value_type_t type) const
{
    if (index >= m_values.size() || m_values[index].type != type)
        return nullptr;
    return &m_values[index];
}

// Writing to index 4 of a list of two resizes it to five, leaving default-made values at 2 and 3.
// The reference holds only until the list next changes size.
CefStoredValue& CefListValue::slot(size_t index)
{
    if (index >= m_values.size())
        m_values.resize(index + 1);
    // Without this wipe, a slot that held a list would keep it alive after being set to a number.
    m_values[index] = CefStoredValue();
    return m_values[index];
}

bool CefListValue::GetBool(size_t index) const
{
    const CefStoredValue* v = at(index, VTYPE_BOOL);
    return v && v->boolValue;
}

int CefListValue::GetInt(size_t index) const
{
    const CefStoredValue* v = at(index, VTYPE_INT);
    return v ? v->intValue : 0;
}

double CefListValue::GetDouble(size_t index) const
{
    const CefStoredValue* v = at(index, VTYPE_DOUBLE);
    return v ? v->doubleValue : 0;
}

CefString CefListValue::GetString(size_t index) const
{
    const CefStoredValue* v = at(index, VTYPE_STRING);
    return v ? v->stringValue : CefString();
}

CefRefPtr<CefListValue> CefListValue::GetList(size_t index) const
{
    const CefStoredValue* v = at(index, VTYPE_LIST);
    // This is the stored object itself, so changes made through it show up in this list.
    return v ? v->listValue : nullptr;
}

CefRefPtr<CefDictionaryValue> CefListValue::GetDictionary(size_t index) const
{
    const CefStoredValue* v = at(index, VTYPE_DICTIONARY);
    return v ? v->dictionaryValue : nullptr;
}

bool CefListValue::SetNull(size_t index)
{
    slot(index).type = VTYPE_NULL;
    return true;
}

bool CefListValue::SetBool(size_t index, bool value)
{
    CefStoredValue& v = slot(index);
    v.type = VTYPE_BOOL;
    v.boolValue = value;
    return true;
}

bool CefListValue::SetInt(size_t index, int value)
{
    CefStoredValue& v = slot(index);
    v.type = VTYPE_INT;
    v.intValue = value;
    return true;
}

bool CefListValue::SetDouble(size_t index, double value)
{
    CefStoredValue& v = slot(index);
    v.type = VTYPE_DOUBLE;
    v.doubleValue = value;
    return true;
}

bool CefListValue::SetString(size_t index, const CefString& value)
{
    CefStoredValue& v = slot(index);
    v.type = VTYPE_STRING;
    v.stringValue = value;
    return true;
}

bool CefListValue::SetList(size_t index, CefRefPtr<CefListValue> value)
{
    // The slot is wiped before the copy is made, so a list copied into itself would take in its
    // own half-written slot. A refused value leaves the list unchanged.
    if (!value || value.get() == this)
        return false;
    CefStoredValue& v = slot(index);
    v.type = VTYPE_LIST;
    v.listValue = value->Copy();
    return true;
}

bool CefListValue::SetDictionary(size_t index, CefRefPtr<CefDictionaryValue> value)
{
    if (!value)
        return false;
    CefStoredValue& v = slot(index);
    v.type = VTYPE_DICTIONARY;
    // The copy keeps later changes to the caller's dictionary out of this list.
    v.dictionaryValue = value->Copy();
    return true;
}
