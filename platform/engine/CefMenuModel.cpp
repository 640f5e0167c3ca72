/*
 * Keeps the menu as a vector of Item values. Every Add* call forwards to its Insert*At counterpart
 * with the current count as the index, and every Insert*At builds an entry with makeItem and
 * passes it to insert, which rejects an index past the end. Entries are found in two ways: by
 * command id through find or GetIndexOf, which scan from the front and skip separators, or by
 * position through at, which answers null out of range. Setters answer false and change nothing
 * when the entry is missing or is of a kind that cannot take the value.
 */
#include "platform/engine/CefMenuModel.h"

#include <utility>

// Makes a top-level model (isSubMenu false); only InsertSubMenuAt makes models flagged as
// submenus.
CefRefPtr<CefMenuModel> CefMenuModel::Create() {
    return new CefMenuModel(false);
}

// Scans from index 0 and answers the first match. Separators are skipped because their id is -1,
// so a lookup of -1 never lands on one.
CefMenuModel::Item* CefMenuModel::find(int command_id) {
    for (Item& item : items_) {
        if (item.type != MENUITEMTYPE_SEPARATOR && item.command_id == command_id) return &item;
    }
    return nullptr;
}

bool CefMenuModel::insert(size_t index, Item item) {
    // An index equal to the count is allowed and appends: with 3 entries, index 3 appends and
    // index 4 fails.
    if (index > items_.size()) return false;
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
    return true;
}

// Always succeeds; a submenu model goes away with its entry unless something else still holds it.
bool CefMenuModel::Clear() {
    items_.clear();
    return true;
}

namespace {
// The item of a kind; separators carry no id.
template <class Item>
Item makeItem(cef_menu_item_type_t type, int command_id, const CefString& label, int group_id = -1) {
    Item item;
    item.type = type;
    // A separator's id is forced to -1 whatever id was passed.
    item.command_id = type == MENUITEMTYPE_SEPARATOR ? -1 : command_id;
    item.label = label.ToString();
    // Stays -1 for every kind but radio, since only InsertRadioItemAt passes a group.
    item.group_id = group_id;
    return item;
}
}  // namespace

bool CefMenuModel::AddSeparator() {
    // The index is the current count, which insert always accepts, so appending cannot fail.
    return InsertSeparatorAt(items_.size());
}
bool CefMenuModel::AddItem(int command_id, const CefString& label) {
    return InsertItemAt(items_.size(), command_id, label);
}
bool CefMenuModel::AddCheckItem(int command_id, const CefString& label) {
    return InsertCheckItemAt(items_.size(), command_id, label);
}
bool CefMenuModel::AddRadioItem(int command_id, const CefString& label, int group_id) {
    return InsertRadioItemAt(items_.size(), command_id, label, group_id);
}
CefRefPtr<CefMenuModel> CefMenuModel::AddSubMenu(int command_id, const CefString& label) {
    return InsertSubMenuAt(items_.size(), command_id, label);
}

bool CefMenuModel::InsertSeparatorAt(size_t index) {
    // Separators carry an empty label.
    return insert(index, makeItem<Item>(MENUITEMTYPE_SEPARATOR, -1, CefString()));
}
bool CefMenuModel::InsertItemAt(size_t index, int command_id, const CefString& label) {
    return insert(index, makeItem<Item>(MENUITEMTYPE_COMMAND, command_id, label));
}
bool CefMenuModel::InsertCheckItemAt(size_t index, int command_id, const CefString& label) {
    return insert(index, makeItem<Item>(MENUITEMTYPE_CHECK, command_id, label));
}
bool CefMenuModel::InsertRadioItemAt(size_t index, int command_id, const CefString& label, int group_id) {
    return insert(index, makeItem<Item>(MENUITEMTYPE_RADIO, command_id, label, group_id));
}
CefRefPtr<CefMenuModel> CefMenuModel::InsertSubMenuAt(size_t index, int command_id, const CefString& label) {
    Item item = makeItem<Item>(MENUITEMTYPE_SUBMENU, command_id, label);
    // The entry holds the first reference to the new, empty submenu model.
    item.submenu = new CefMenuModel(true);
    // A second reference is taken before the move below, because moving the item leaves
    // item.submenu empty.
    CefRefPtr<CefMenuModel> submenu = item.submenu;
    // On a bad index the moved item is destroyed, and the local reference is the last one, so the
    // new model is released on return.
    if (!insert(index, std::move(item))) return nullptr;
    return submenu;
}

bool CefMenuModel::Remove(int command_id) {
    int index = GetIndexOf(command_id);
    // A -1 from GetIndexOf stops here, before the cast would turn it into a huge index.
    return index >= 0 && RemoveAt(static_cast<size_t>(index));
}
bool CefMenuModel::RemoveAt(size_t index) {
    if (index >= items_.size()) return false;
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}
// The same scan as find, but it answers the position instead of the entry.
int CefMenuModel::GetIndexOf(int command_id) {
    for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].type != MENUITEMTYPE_SEPARATOR && items_[i].command_id == command_id) {
            return static_cast<int>(i);
        }
    }
    return -1;
}
int CefMenuModel::GetCommandIdAt(size_t index) {
    Item* item = at(index);
    // Separators report -1, the id makeItem gave them.
    return item ? item->command_id : -1;
}
bool CefMenuModel::SetCommandIdAt(size_t index, int command_id) {
    Item* item = at(index);
    // Separators cannot take an id, which keeps them out of every id lookup.
    if (!item || item->type == MENUITEMTYPE_SEPARATOR) return false;
    item->command_id = command_id;
    return true;
}

CefString CefMenuModel::GetLabel(int command_id) {
    Item* item = find(command_id);
    return item ? CefString(item->label) : CefString();
}
CefString CefMenuModel::GetLabelAt(size_t index) {
    Item* item = at(index);
    return item ? CefString(item->label) : CefString();
}
bool CefMenuModel::SetLabel(int command_id, const CefString& label) {
    Item* item = find(command_id);
    if (!item) return false;
    item->label = label.ToString();
    return true;
}
bool CefMenuModel::SetLabelAt(size_t index, const CefString& label) {
    Item* item = at(index);
    // A separator's label cannot be set by index; by id it cannot be reached at all.
    if (!item || item->type == MENUITEMTYPE_SEPARATOR) return false;
    item->label = label.ToString();
    return true;
}

cef_menu_item_type_t CefMenuModel::GetType(int command_id) {
    Item* item = find(command_id);
    return item ? item->type : MENUITEMTYPE_NONE;
}
cef_menu_item_type_t CefMenuModel::GetTypeAt(size_t index) {
    Item* item = at(index);
    return item ? item->type : MENUITEMTYPE_NONE;
}
int CefMenuModel::GetGroupId(int command_id) {
    Item* item = find(command_id);
    return item ? item->group_id : -1;
}
int CefMenuModel::GetGroupIdAt(size_t index) {
    Item* item = at(index);
    return item ? item->group_id : -1;
}
bool CefMenuModel::SetGroupId(int command_id, int group_id) {
    Item* item = find(command_id);
    // Group ids belong to radio entries only; other kinds keep -1.
    if (!item || item->type != MENUITEMTYPE_RADIO) return false;
    item->group_id = group_id;
    return true;
}
bool CefMenuModel::SetGroupIdAt(size_t index, int group_id) {
    Item* item = at(index);
    if (!item || item->type != MENUITEMTYPE_RADIO) return false;
    item->group_id = group_id;
    return true;
}

CefRefPtr<CefMenuModel> CefMenuModel::GetSubMenu(int command_id) {
    Item* item = find(command_id);
    // Entries that are not submenus hold a null model, so they answer null too.
    return item ? item->submenu : nullptr;
}
CefRefPtr<CefMenuModel> CefMenuModel::GetSubMenuAt(size_t index) {
    Item* item = at(index);
    return item ? item->submenu : nullptr;
}

bool CefMenuModel::IsVisible(int command_id) {
    Item* item = find(command_id);
    // Entries start visible and enabled; a missing entry reads as false.
    return item && item->visible;
}
bool CefMenuModel::IsVisibleAt(size_t index) {
    Item* item = at(index);
    return item && item->visible;
}
bool CefMenuModel::SetVisible(int command_id, bool visible) {
    Item* item = find(command_id);
    if (!item) return false;
    item->visible = visible;
    return true;
}
// Visibility and enabled state can be set on any kind, separators included.
bool CefMenuModel::SetVisibleAt(size_t index, bool visible) {
    Item* item = at(index);
    if (!item) return false;
    item->visible = visible;
    return true;
}
bool CefMenuModel::IsEnabled(int command_id) {
    Item* item = find(command_id);
    return item && item->enabled;
}
bool CefMenuModel::IsEnabledAt(size_t index) {
    Item* item = at(index);
    return item && item->enabled;
}
bool CefMenuModel::SetEnabled(int command_id, bool enabled) {
    Item* item = find(command_id);
    if (!item) return false;
    item->enabled = enabled;
    return true;
}
bool CefMenuModel::SetEnabledAt(size_t index, bool enabled) {
    Item* item = at(index);
    if (!item) return false;
    item->enabled = enabled;
    return true;
}

namespace {
// Only check and radio entries can carry a mark.
bool checkable(cef_menu_item_type_t type) {
    return type == MENUITEMTYPE_CHECK || type == MENUITEMTYPE_RADIO;
}
}  // namespace

bool CefMenuModel::IsChecked(int command_id) {
    Item* item = find(command_id);
    // No type test is needed: other kinds start unchecked and both setters refuse them, so they
    // always read false.
    return item && item->checked;
}
bool CefMenuModel::IsCheckedAt(size_t index) {
    Item* item = at(index);
    return item && item->checked;
}
bool CefMenuModel::SetChecked(int command_id, bool checked) {
    Item* item = find(command_id);
    // Only this entry changes; other radio entries in its group keep their marks.
    if (!item || !checkable(item->type)) return false;
    item->checked = checked;
    return true;
}
bool CefMenuModel::SetCheckedAt(size_t index, bool checked) {
    Item* item = at(index);
    if (!item || !checkable(item->type)) return false;
    item->checked = checked;
    return true;
}
