// Menus of the windowing layer: finding and removing items, and where a
// chosen item's action goes (its target, else the application, else the
// application's delegate); interface files of the main bundle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/NSApplication.h"
#include "platform/ui/NSBundle.h"
#include "platform/ui/NSMenu.h"

namespace {

// Serves as both an action target and the application's delegate. It handles only the one selector
// given at construction and returns false for any other, so an action it does not take can go on
// along the chain. It records the sender's title, or an empty string when the sender is null.
class Recorder : public NSActionTarget, public NSApplicationDelegate {
public:
    explicit Recorder(std::string handles) : handles_(std::move(handles)) {}
    bool performAction(const std::string& selector, NSMenuItem* sender) override {
        if (selector != handles_) return false;
        seen.push_back(sender ? sender->title() : std::string());
        return true;
    }
    // Titles of the items whose actions this recorder took, in the order they came.
    std::vector<std::string> seen;

private:
    const std::string handles_;
};

}  // namespace

// The separator counts as an item, so the three items sit at indices 0 to 2, and indices 3 and -1
// both give nullptr.
TEST(NSMenu, ItemsAreFoundAndRemovedByTagIndexAndIdentity) {
    NSMenu menu("Tests");
    NSMenuItem* a = menu.addItemWithTitle("A", "a:", "");
    NSMenuItem* b = menu.addItemWithTitle("B", "b:", "");
    menu.addItem(NSMenuItem::separatorItem());
    b->setTag(8);
    EXPECT_EQ(menu.numberOfItems(), 3);
    EXPECT_EQ(menu.itemWithTag(8), b);
    EXPECT_EQ(menu.itemWithTag(9), nullptr);
    EXPECT_EQ(menu.itemAtIndex(3), nullptr);
    EXPECT_EQ(menu.itemAtIndex(-1), nullptr);
    EXPECT_EQ(a->menu(), &menu);
    EXPECT_TRUE(menu.itemAtIndex(2)->isSeparatorItem());

    menu.removeItem(a);
    EXPECT_EQ(menu.numberOfItems(), 2);
    EXPECT_EQ(menu.itemAtIndex(0), b);
    // Only two items remain, so index 7 is past the end and the count stays at 2.
    menu.removeItemAtIndex(7);  // out of range: nothing
    EXPECT_EQ(menu.numberOfItems(), 2);

    // An item added to another menu leaves the first.
    std::shared_ptr<NSMenuItem> moved = std::make_shared<NSMenuItem>("M", "m:", "");
    menu.addItem(moved);
    NSMenu other("Other");
    // An item belongs to one menu at a time, so adding it here takes it out of the first menu.
    other.addItem(moved);
    EXPECT_EQ(menu.indexOfItem(moved.get()), -1);
    EXPECT_EQ(moved->menu(), &other);
}

// The application object is shared across tests, so its delegate is saved here and put back at the
// end.
TEST(NSMenu, ActionsGoToTheTargetElseAlongTheChain) {
    NSApplication* application = NSApplication::sharedApplication();
    NSApplicationDelegate* previous = application->delegate();
    Recorder delegate("fromDelegate:");
    application->setDelegate(&delegate);

    NSMenu menu("Menu");
    menu.addItemWithTitle("to delegate", "fromDelegate:", "");
    NSMenuItem* targeted = menu.addItemWithTitle("to target", "fromDelegate:", "");
    Recorder target("fromDelegate:");
    targeted->setTarget(&target);
    menu.addItemWithTitle("nobody", "unknown:", "");
    menu.addItemWithTitle("no action", "", "");

    // Item 0 has no target and reaches the delegate. Item 1 reaches its own target, and the
    // delegate never sees it. Item 2's selector is taken by no one, item 3 has no action, and
    // index 4 is past the four items, so each of those three gives false.
    EXPECT_TRUE(menu.performActionForItemAtIndex(0));
    EXPECT_TRUE(menu.performActionForItemAtIndex(1));
    EXPECT_FALSE(menu.performActionForItemAtIndex(2));
    EXPECT_FALSE(menu.performActionForItemAtIndex(3));
    EXPECT_FALSE(menu.performActionForItemAtIndex(4));
    EXPECT_EQ(delegate.seen, std::vector<std::string>{"to delegate"});
    EXPECT_EQ(target.seen, std::vector<std::string>{"to target"});
    application->setDelegate(previous);
}

// A registered builder runs once per load, with the owner passed through as void*. The owner
// therefore goes from 0 to 1 to 2, and an unknown name fails without touching it.
TEST(NSBundle, InterfaceFilesAreBuiltForTheirOwner) {
    NSBundle* bundle = NSBundle::mainBundle();
    int owner = 0;
    EXPECT_FALSE(bundle->loadNibNamed("NoSuchFile", &owner));
    bundle->registerNib("Counter", [](void* who) { ++*static_cast<int*>(who); });
    EXPECT_TRUE(bundle->hasNib("Counter"));
    EXPECT_TRUE(bundle->loadNibNamed("Counter", &owner));
    EXPECT_TRUE(bundle->loadNibNamed("Counter", &owner));
    EXPECT_EQ(owner, 2);
}
