/*
 * Keeps the entries of a menu in display order, each a command with a label or a separator.
 * Positions out of range are answered with -1, an empty label or false.
 */
#include "include/cef_menu_model.h"

CefRefPtr<CefMenuModel> CefMenuModel::Create() { return new CefMenuModel(); }

bool CefMenuModel::Clear()
{
    m_items.clear();
    return true;
}

bool CefMenuModel::AddSeparator()
{
    // The -1 is also what GetCommandIdAt gives for a bad position; IsSeparatorAt tells them apart.
    m_items.push_back({ -1, CefString(), true });
    return true;
}

bool CefMenuModel::AddItem(int command_id, const CefString& label)
{
    m_items.push_back({ command_id, label, false });
    return true;
}

// Takes out only the first item with this id; separators cannot be removed this way.
bool CefMenuModel::Remove(int command_id)
{
    const int index = GetIndexOf(command_id);
    if (index < 0)
        return false;
    m_items.erase(m_items.begin() + index);
    return true;
}

int CefMenuModel::GetCommandIdAt(int index) const
{
    return index >= 0 && index < GetCount() ? m_items[static_cast<size_t>(index)].commandId : -1;
}

CefString CefMenuModel::GetLabelAt(int index) const
{
    return index >= 0 && index < GetCount() ? m_items[static_cast<size_t>(index)].label : CefString();
}

bool CefMenuModel::IsSeparatorAt(int index) const
{
    return index >= 0 && index < GetCount() && m_items[static_cast<size_t>(index)].separator;
}

int CefMenuModel::GetIndexOf(int command_id) const
{
    // Separators are passed over, so looking for -1 does not find one.
    for (size_t i = 0; i < m_items.size(); ++i)
        if (!m_items[i].separator && m_items[i].commandId == command_id)
            return static_cast<int>(i);
    return -1;
}
