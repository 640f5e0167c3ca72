// The accessibility protocol helpers of the windowing layer: unignored
// ancestors and children (bounded on malformed hierarchies), descriptions,
// the view's own answers and the notification log.
#include "platform/ui/NSAccessibility.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/NSView.h"
#include "platform/ui/NSWindow.h"

namespace {

// Ignored state is fixed at construction. Parent, children and a link role are answered from the
// public fields, and any other attribute answers an empty value.
class Element : public NSAccessibilityElement {
public:
    explicit Element(bool ignored) : ignored_(ignored) {}
    bool accessibilityIsIgnored() override { return ignored_; }
    NSAccessibilityValue accessibilityAttributeValue(const std::string& attribute) override {
        if (attribute == NSAccessibilityParentAttribute) return NSAccessibilityValue::Element(parent);
        if (attribute == NSAccessibilityChildrenAttribute) return NSAccessibilityValue::Elements(children);
        if (attribute == NSAccessibilityRoleAttribute)
            return NSAccessibilityValue::String(NSAccessibilityLinkRole);
        return NSAccessibilityValue();
    }
    NSAccessibilityElement* parent = nullptr;
    std::vector<NSAccessibilityElement*> children;

private:
    bool ignored_;
};

// An unignored element is its own ancestor, while the ignored middle resolves upward to top.
TEST(NSAccessibility, UnignoredAncestorsAndChildrenSkipIgnoredElements) {
    Element top(false), middle(true), leaf(false), hidden(true), shown(false);
    middle.parent = &top;
    leaf.parent = &middle;
    EXPECT_EQ(NSAccessibilityUnignoredAncestor(&leaf), &leaf);
    EXPECT_EQ(NSAccessibilityUnignoredAncestor(&middle), &top);
    EXPECT_EQ(NSAccessibilityUnignoredAncestor(nullptr), nullptr);

    // An ignored child is replaced by its own children, in order.
    hidden.children = {&shown, nullptr};
    // Null entries, both in the list and among the ignored element's children, are dropped from
    // the result.
    EXPECT_EQ(NSAccessibilityUnignoredChildren({&leaf, &hidden, nullptr, &top}),
              (std::vector<NSAccessibilityElement*>{&leaf, &shown, &top}));

    // Cycles of ignored elements end instead of hanging.
    Element a(true), b(true);
    a.parent = &b;
    b.parent = &a;
    a.children = {&b};
    b.children = {&a};
    // The two ignored elements are each other's parent and child, so both searches must stop and
    // give nothing.
    EXPECT_EQ(NSAccessibilityUnignoredAncestor(&a), nullptr);
    EXPECT_TRUE(NSAccessibilityUnignoredChildren({&a}).empty());
}

// Known roles and actions have descriptions, and unknown ones give an empty string. The link role
// answered by Element gives "link".
TEST(NSAccessibility, DescriptionsAndTheViewsOwnAnswers) {
    EXPECT_EQ(NSAccessibilityRoleDescription(NSAccessibilityButtonRole, ""), "button");
    EXPECT_EQ(NSAccessibilityRoleDescription(NSAccessibilityCheckBoxRole, ""), "check box");
    EXPECT_EQ(NSAccessibilityRoleDescription("heading", ""), "");
    Element link(false);
    EXPECT_EQ(NSAccessibilityRoleDescriptionForUIElement(&link), "link");
    EXPECT_EQ(NSAccessibilityActionDescription(NSAccessibilityPressAction), "press");
    EXPECT_EQ(NSAccessibilityActionDescription("AXRaise"), "");

    std::shared_ptr<NSWindow> window = NSWindow::create(
        NSMakeRect(0, 0, 100, 100), NSWindowStyleMaskBorderless, NSBackingStoreBuffered, false);
    auto view = std::make_shared<NSView>(NSMakeRect(0, 0, 10, 10));
    // A view has no window until it is added under the window's content view, and a plain view
    // answers the group role and no children.
    EXPECT_TRUE(NSAccessibilityViewAttributeValue(view.get(), NSAccessibilityWindowAttribute).isNothing());
    window->contentView()->addSubview(view);
    EXPECT_EQ(NSAccessibilityViewAttributeValue(view.get(), NSAccessibilityWindowAttribute).window,
              window.get());
    EXPECT_EQ(NSAccessibilityViewAttributeValue(view.get(), NSAccessibilityRoleAttribute).string,
              NSAccessibilityGroupRole);
    EXPECT_TRUE(NSAccessibilityViewAttributeValue(view.get(), NSAccessibilityChildrenAttribute).isNothing());
}

TEST(NSAccessibility, PostedNotificationsAreKeptUpToTheLimit) {
    // The log is shared by the whole process, so it is cleared before the test and again at the
    // end.
    NSAccessibilityClearPostedNotifications();
    int marker = 0;
    NSAccessibilityPostNotification(&marker, NSAccessibilityValueChangedNotification);
    std::vector<NSAccessibilityPostedNotification> posted = NSAccessibilityPostedNotifications();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].element, &marker);
    EXPECT_EQ(posted[0].name, NSAccessibilityValueChangedNotification);

    for (size_t i = 0; i < kNSAccessibilityPostedNotificationLimit + 5; ++i)
        NSAccessibilityPostNotification(nullptr, "n" + std::to_string(i));
    posted = NSAccessibilityPostedNotifications();
    // After limit plus 5 posts, the size stays at the limit and the newest entry, number limit
    // plus 4, is still last.
    ASSERT_EQ(posted.size(), kNSAccessibilityPostedNotificationLimit);
    EXPECT_EQ(posted.back().name, "n" + std::to_string(kNSAccessibilityPostedNotificationLimit + 4));
    NSAccessibilityClearPostedNotifications();
    EXPECT_TRUE(NSAccessibilityPostedNotifications().empty());
}

}  // namespace
