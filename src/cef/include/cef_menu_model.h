#pragma once

#include "include/cef_base.h"

#include <vector>

// The items of a context menu: the engine's own items (MENU_ID_* ids) and the
// program's. An empty model shows no menu.
class CefMenuModel : public virtual CefBaseRefCounted {
public:
    static CefRefPtr<CefMenuModel> Create();

    bool Clear();
    int GetCount() const { return static_cast<int>(m_items.size()); }
    bool AddSeparator();
    bool AddItem(int command_id, const CefString& label);
    bool Remove(int command_id);
    int GetCommandIdAt(int index) const;
    CefString GetLabelAt(int index) const;
    bool IsSeparatorAt(int index) const;
    int GetIndexOf(int command_id) const;

private:
    struct Item {
        int commandId;
        CefString label;
        bool separator;
    };
    CefMenuModel() = default;
    std::vector<Item> m_items;
    IMPLEMENT_REFCOUNTING(CefMenuModel);
};
