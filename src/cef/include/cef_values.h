/*
 * Typed values kept in reference-counted lists and dictionaries. Each entry is a CefStoredValue
 * whose type tag tells which of its members counts, and the private at() lookups take the expected
 * type beside the index or key. Lists can nest both kinds of container; the dictionary offers
 * setters for null and plain values only.
 */
#pragma once

#include "include/cef_base.h"

#include <map>
#include <memory>
#include <vector>

class CefListValue;
class CefDictionaryValue;

// One stored value of a list or dictionary.
struct CefStoredValue {
    // A new entry is null, not invalid, and its plain members start at zero or false.
    cef_value_type_t type = VTYPE_NULL;
    bool boolValue = false;
    int intValue = 0;
    double doubleValue = 0;
    CefString stringValue;
    // Copying a CefStoredValue copies only these references, so both copies share one nested
    // container; an independent copy has to duplicate the container as well.
    CefRefPtr<CefListValue> listValue;
    CefRefPtr<CefDictionaryValue> dictionaryValue;
};

// An indexed list of values; reading a missing or other-typed entry answers
// the type's empty value (false, 0, "").
class CefListValue : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefListValue> Create();

    bool IsValid() const { return true; }
    bool IsReadOnly() const { return false; }
    CefRefPtr<CefListValue> Copy() const;
    bool SetSize(size_t size);
    size_t GetSize() const { return m_values.size(); }
    bool Clear();
    bool Remove(size_t index);
    cef_value_type_t GetType(size_t index) const;
    bool GetBool(size_t index) const;
    int GetInt(size_t index) const;
    double GetDouble(size_t index) const;
    CefString GetString(size_t index) const;
    CefRefPtr<CefListValue> GetList(size_t index) const;
    CefRefPtr<CefDictionaryValue> GetDictionary(size_t index) const;
    bool SetNull(size_t index);
    bool SetBool(size_t index, bool value);
    bool SetInt(size_t index, int value);
    bool SetDouble(size_t index, double value);
    bool SetString(size_t index, const CefString& value);
    bool SetList(size_t index, CefRefPtr<CefListValue> value);
    bool SetDictionary(size_t index, CefRefPtr<CefDictionaryValue> value);

private:
    CefStoredValue& slot(size_t index);
    const CefStoredValue* at(size_t index, cef_value_type_t type) const;
    std::vector<CefStoredValue> m_values;
    IMPLEMENT_REFCOUNTING(CefListValue);
};

// A keyed set of values, with the same reading rules as the list.
class CefDictionaryValue : public virtual CefBaseRefCounted {
public:
    using KeyList = std::vector<CefString>;
    static CefRefPtr<CefDictionaryValue> Create();

    bool IsValid() const { return true; }
    CefRefPtr<CefDictionaryValue> Copy() const;
    size_t GetSize() const { return m_values.size(); }
    bool Clear();
    // Tests presence whatever the entry's type, so an entry of type VTYPE_NULL counts too.
    bool HasKey(const CefString& key) const { return m_values.count(key) > 0; }
    bool GetKeys(KeyList& keys) const;
    // Answers false when the key was not there.
    bool Remove(const CefString& key) { return m_values.erase(key) > 0; }
    cef_value_type_t GetType(const CefString& key) const;
    bool GetBool(const CefString& key) const;
    int GetInt(const CefString& key) const;
    double GetDouble(const CefString& key) const;
    CefString GetString(const CefString& key) const;
    bool SetNull(const CefString& key);
    bool SetBool(const CefString& key, bool value);
    bool SetInt(const CefString& key, int value);
    bool SetDouble(const CefString& key, double value);
    bool SetString(const CefString& key, const CefString& value);

private:
    const CefStoredValue* at(const CefString& key, cef_value_type_t type) const;
    // Ordered by CefString's operator<, which compares UTF-16 units: keys are case-sensitive, so
    // "Name" and "name" are two entries.
    std::map<CefString, CefStoredValue> m_values;
    IMPLEMENT_REFCOUNTING(CefDictionaryValue);
};
