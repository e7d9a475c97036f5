/*
 * Declares three pure virtual lookups that pass their results through reference parameters; a
 * derived class must define all three before it can be instantiated.
 */
#pragma once

#include "include/cef_base.h"

// Never asked: the engine keeps its own resources.
class CefResourceBundleHandler : public virtual CefBaseRefCounted {
public:
    virtual bool GetLocalizedString(int string_id, CefString& string) = 0;
    virtual bool GetDataResource(int resource_id, void*& data, size_t& data_size) = 0;
    virtual bool GetDataResourceForScale(int resource_id, ScaleFactor scale_factor, void*& data, size_t& data_size) = 0;
};
