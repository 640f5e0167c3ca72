// A context menu's model (CefMenuModel): an ordered list of entries, each a
// command item, check item, radio item (with a group id), separator or
// submenu (which holds a model of its own). The engine fills a model with its
// own entries and hands it to the context-menu handler, which may add, change
// or remove entries before the menu is shown.
//
// Made with Create(), held through CefRefPtr; a submenu's model lives as long
// as its entry or a reference to it. Indexes count from 0; operations given an
// index out of range or an unknown command id change nothing and answer false
// (getters: -1, an empty text, MENUITEMTYPE_NONE or null). Command-id
// operations act on the first entry with that id at this level (submenus are
// not searched). SetChecked sets the one entry's mark only (radio groups are
// not cleared). Threads: one thread at a time (the engine's UI thread).
#pragma once

#include <string>
#include <vector>

#include "platform/engine/CefBase.h"
#include "platform/engine/CefString.h"

enum cef_menu_item_type_t {
    MENUITEMTYPE_NONE = 0,
    MENUITEMTYPE_COMMAND,
    MENUITEMTYPE_CHECK,
    MENUITEMTYPE_RADIO,
    MENUITEMTYPE_SEPARATOR,
    MENUITEMTYPE_SUBMENU,
};

// Command ids the engine uses for its own entries.
enum cef_menu_id_t {
    MENU_ID_BACK = 100,
    MENU_ID_FORWARD = 101,
    MENU_ID_RELOAD = 102,
    MENU_ID_RELOAD_NOCACHE = 103,
    MENU_ID_STOPLOAD = 104,
    MENU_ID_UNDO = 110,
    MENU_ID_REDO = 111,
    MENU_ID_CUT = 112,
    MENU_ID_COPY = 113,
    MENU_ID_PASTE = 114,
    MENU_ID_DELETE = 115,
    MENU_ID_SELECT_ALL = 116,
    MENU_ID_FIND = 130,
    MENU_ID_PRINT = 131,
    MENU_ID_VIEW_SOURCE = 132,
    MENU_ID_USER_FIRST = 26500,
    MENU_ID_USER_LAST = 28500,
};

class CefMenuModel : public CefBaseRefCounted {
public:
    static CefRefPtr<CefMenuModel> Create();

    bool IsSubMenu() { return isSubMenu_; }
    bool Clear();
    size_t GetCount() { return items_.size(); }

    bool AddSeparator();
    bool AddItem(int command_id, const CefString& label);
    bool AddCheckItem(int command_id, const CefString& label);
    bool AddRadioItem(int command_id, const CefString& label, int group_id);
    // Adds a submenu entry and answers its (empty) model.
    CefRefPtr<CefMenuModel> AddSubMenu(int command_id, const CefString& label);

    bool InsertSeparatorAt(size_t index);
    bool InsertItemAt(size_t index, int command_id, const CefString& label);
    bool InsertCheckItemAt(size_t index, int command_id, const CefString& label);
    bool InsertRadioItemAt(size_t index, int command_id, const CefString& label, int group_id);
    CefRefPtr<CefMenuModel> InsertSubMenuAt(size_t index, int command_id, const CefString& label);

    bool Remove(int command_id);
    bool RemoveAt(size_t index);
    // Index of the first entry with the id, or -1.
    int GetIndexOf(int command_id);
    int GetCommandIdAt(size_t index);
    bool SetCommandIdAt(size_t index, int command_id);

    CefString GetLabel(int command_id);
    CefString GetLabelAt(size_t index);
    bool SetLabel(int command_id, const CefString& label);
    bool SetLabelAt(size_t index, const CefString& label);

    cef_menu_item_type_t GetType(int command_id);
    cef_menu_item_type_t GetTypeAt(size_t index);
    int GetGroupId(int command_id);
    int GetGroupIdAt(size_t index);
    bool SetGroupId(int command_id, int group_id);
    bool SetGroupIdAt(size_t index, int group_id);

    CefRefPtr<CefMenuModel> GetSubMenu(int command_id);
    CefRefPtr<CefMenuModel> GetSubMenuAt(size_t index);

    bool IsVisible(int command_id);
    bool IsVisibleAt(size_t index);
    bool SetVisible(int command_id, bool visible);
    bool SetVisibleAt(size_t index, bool visible);
    bool IsEnabled(int command_id);
    bool IsEnabledAt(size_t index);
    bool SetEnabled(int command_id, bool enabled);
    bool SetEnabledAt(size_t index, bool enabled);
    // Check and radio entries only.
    bool IsChecked(int command_id);
    bool IsCheckedAt(size_t index);
    bool SetChecked(int command_id, bool checked);
    bool SetCheckedAt(size_t index, bool checked);

private:
    struct Item {
        cef_menu_item_type_t type = MENUITEMTYPE_NONE;
        int command_id = -1;
        std::string label;
        int group_id = -1;
        bool visible = true;
        bool enabled = true;
        bool checked = false;
        CefRefPtr<CefMenuModel> submenu;
    };

    explicit CefMenuModel(bool isSubMenu) : isSubMenu_(isSubMenu) {}
    ~CefMenuModel() override = default;
    Item* at(size_t index) { return index < items_.size() ? &items_[index] : nullptr; }
    Item* find(int command_id);
    bool insert(size_t index, Item item);

    const bool isSubMenu_;
    std::vector<Item> items_;
    IMPLEMENT_REFCOUNTING(CefMenuModel);
};
