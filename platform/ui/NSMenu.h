// NSMenu and NSMenuItem: menus of the headless windowing layer in AppKit's
// shape. A menu is an ordered list of items; an item has a title, a tag, an
// action (the selector name it sends, such as "terminate:"), an optional
// target and an optional submenu. The application's main menu is a menu whose
// items' submenus are the menus of the menu bar (NSApplication::mainMenu).
//
// Actions: choosing an item (performActionForItemAtIndex) sends its action
// through NSApplication::sendAction: to the item's target when it has one,
// else along the responder chain of this layer: the shared application, then
// the application's delegate. An object takes part by implementing
// NSActionTarget; it answers whether it handled the selector.
//
// Ownership: menus and items are held by std::shared_ptr; a menu holds its
// items, an item its submenu. Targets are not owned and must outlive their time
// as targets. Threads: main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

class NSMenu;
class NSMenuItem;

// An object that can receive actions (AppKit's target/action pattern).
class NSActionTarget {
public:
    virtual ~NSActionTarget() = default;
    // Performs `selector` ("name:") with `sender` (the item, or null) and answers
    // true; false when the object does not respond to it.
    virtual bool performAction(const std::string& selector, NSMenuItem* sender) = 0;
};

class NSMenuItem {
public:
    NSMenuItem(const std::string& title, const std::string& action, const std::string& keyEquivalent);
    NSMenuItem(const NSMenuItem&) = delete;
    NSMenuItem& operator=(const NSMenuItem&) = delete;
    // A separator: no title, no action.
    static std::shared_ptr<NSMenuItem> separatorItem();

    const std::string& title() const { return title_; }
    const std::string& action() const { return action_; }
    void setAction(const std::string& action) { action_ = action; }
    const std::string& keyEquivalent() const { return keyEquivalent_; }
    long tag() const { return tag_; }
    void setTag(long tag) { tag_ = tag; }
    NSActionTarget* target() const { return target_; }
    void setTarget(NSActionTarget* target) { target_ = target; }
    bool isSeparatorItem() const { return separator_; }

    NSMenu* submenu() const { return submenu_.get(); }
    void setSubmenu(std::shared_ptr<NSMenu> submenu) { submenu_ = std::move(submenu); }
    // The menu that holds the item, or null.
    NSMenu* menu() const { return menu_; }

private:
    friend class NSMenu;
    std::string title_;
    std::string action_;
    std::string keyEquivalent_;
    long tag_ = 0;
    bool separator_ = false;
    NSActionTarget* target_ = nullptr;
    std::shared_ptr<NSMenu> submenu_;
    NSMenu* menu_ = nullptr;
};

class NSMenu {
public:
    explicit NSMenu(const std::string& title);
    ~NSMenu();
    NSMenu(const NSMenu&) = delete;
    NSMenu& operator=(const NSMenu&) = delete;

    const std::string& title() const { return title_; }
    long numberOfItems() const { return static_cast<long>(items_.size()); }
    // The item at `index`, or null when out of range.
    NSMenuItem* itemAtIndex(long index) const;
    // The first item with that tag, or null.
    NSMenuItem* itemWithTag(long tag) const;
    // Index of `item`, or -1.
    long indexOfItem(const NSMenuItem* item) const;

    // Appends `item` (taken out of any other menu first).
    void addItem(std::shared_ptr<NSMenuItem> item);
    // Makes, appends and returns a new item.
    NSMenuItem* addItemWithTitle(const std::string& title, const std::string& action,
                                 const std::string& keyEquivalent);
    void removeItem(NSMenuItem* item);
    void removeItemAtIndex(long index);

    // Chooses the item at `index`: sends its action (see above). False when
    // the index is out of range, the item has no action or nobody handled it.
    bool performActionForItemAtIndex(long index);

private:
    std::string title_;
    std::vector<std::shared_ptr<NSMenuItem>> items_;
};
