/*
 * Implements menus and items, plus the NSApplication calls that hold the main menu and route
 * actions. A menu owns its items through shared pointers, and each item keeps a raw back-pointer
 * to its menu; addItem, removeItemAtIndex and the menu's destructor keep that pointer in step.
 * Choosing an item copies its shared pointer, then hands its action to NSApplication::sendAction.
 * That call tries the item's target, or else the application and then its delegate when they
 * implement NSActionTarget.
 */
#include "platform/ui/NSMenu.h"

#include "platform/ui/NSApplication.h"

namespace {

// The shared application's main menu. Main thread only.
std::shared_ptr<NSMenu>& mainMenuSlot() {
    // Allocated once and never freed, so the main menu is not destroyed during static teardown and
    // the reference stays usable until the process ends.
    static std::shared_ptr<NSMenu>* slot = new std::shared_ptr<NSMenu>();
    return *slot;
}

}  // namespace

// ---- NSApplication's menu and action functions (NSApplication.h) ----------------

NSMenu* NSApplication::mainMenu() const {
    return mainMenuSlot().get();
}

void NSApplication::setMainMenu(std::shared_ptr<NSMenu> menu) {
    mainMenuSlot() = std::move(menu);
}

bool NSApplication::sendAction(const std::string& action, NSActionTarget* target, NSMenuItem* sender) {
    if (action.empty()) return false;
    // An item with a target goes to that target alone; its answer is final, and the application
    // and delegate are not tried.
    if (target) return target->performAction(action, sender);
    // dynamic_cast answers null when the object does not implement NSActionTarget, so such an
    // application or delegate is simply passed over.
    if (auto* application = dynamic_cast<NSActionTarget*>(this)) {
        if (application->performAction(action, sender)) return true;
    }
    if (auto* target_delegate = dynamic_cast<NSActionTarget*>(delegate()))
        return target_delegate->performAction(action, sender);
    return false;
}

// ---- NSMenuItem -----------------------------------------------------------------

NSMenuItem::NSMenuItem(const std::string& title, const std::string& action, const std::string& keyEquivalent)
    : title_(title), action_(action), keyEquivalent_(keyEquivalent) {}

std::shared_ptr<NSMenuItem> NSMenuItem::separatorItem() {
    std::shared_ptr<NSMenuItem> item = std::make_shared<NSMenuItem>("", "", "");
    item->separator_ = true;
    return item;
}

// ---- NSMenu ---------------------------------------------------------------------

NSMenu::NSMenu(const std::string& title) : title_(title) {}

NSMenu::~NSMenu() {
    // Items may outlive the menu through other shared pointers; clearing the back-pointer keeps
    // menu() from answering a destroyed menu.
    for (const auto& item : items_) item->menu_ = nullptr;
}

NSMenuItem* NSMenu::itemAtIndex(long index) const {
    if (index < 0 || index >= numberOfItems()) return nullptr;
    return items_[static_cast<size_t>(index)].get();
}

NSMenuItem* NSMenu::itemWithTag(long tag) const {
    for (const auto& item : items_) {
        if (item->tag() == tag) return item.get();
    }
    return nullptr;
}

long NSMenu::indexOfItem(const NSMenuItem* item) const {
    for (size_t i = 0; i < items_.size(); ++i) {
        if (items_[i].get() == item) return static_cast<long>(i);
    }
    return -1;
}

void NSMenu::addItem(std::shared_ptr<NSMenuItem> item) {
    if (!item) return;
    // An item already in this menu is moved to the end; the local shared pointer keeps it alive
    // while removeItem erases the menu's copy.
    if (item->menu_) item->menu_->removeItem(item.get());
    item->menu_ = this;
    items_.push_back(std::move(item));
}

NSMenuItem* NSMenu::addItemWithTitle(const std::string& title, const std::string& action,
                                     const std::string& keyEquivalent) {
    addItem(std::make_shared<NSMenuItem>(title, action, keyEquivalent));
    // addItem always appends a non-null item, so the new item is the last one.
    return items_.back().get();
}

void NSMenu::removeItem(NSMenuItem* item) {
    removeItemAtIndex(indexOfItem(item));
}

void NSMenu::removeItemAtIndex(long index) {
    if (index < 0 || index >= numberOfItems()) return;
    items_[static_cast<size_t>(index)]->menu_ = nullptr;
    items_.erase(items_.begin() + index);
}

bool NSMenu::performActionForItemAtIndex(long index) {
    // The item stays alive while its action runs, even if the action removes it.
    if (index < 0 || index >= numberOfItems()) return false;
    std::shared_ptr<NSMenuItem> item = items_[static_cast<size_t>(index)];
    // Without a shared application only the item's own target can answer; with one, sendAction
    // also tries the responder chain.
    NSApplication* application = NSApp();
    if (application == nullptr)
        return item->target() && item->target()->performAction(item->action(), item.get());
    return application->sendAction(item->action(), item->target(), item.get());
}
