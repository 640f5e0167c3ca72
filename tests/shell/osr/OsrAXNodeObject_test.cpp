// Native accessibility objects of page nodes: roles, attributes, screen
// position and size through the view's window, focus, and the press and
// show-menu actions as clicks sent to the engine.
#include "shell/osr/OsrAXNodeObject.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AccessibilityValues.h"
#include "OsrTestBrowser.h"
#include "platform/ui/NSView.h"
#include "platform/ui/NSWindow.h"
#include "shell/osr/OsrAccessibilityHelper.h"

using client::OsrAccessibilityHelper;
using client::OsrAXNode;
using client::OsrAXNodeObject;
using namespace ax_test;

namespace {

// A view that is an accessibility element, as the windowless view is.
class ElementView : public NSView, public NSAccessibilityElement {
public:
    explicit ElementView(const NSRect& frame) : NSView(frame) {}
    // Every attribute is answered by NSAccessibilityViewAttributeValue for this view. The node
    // objects therefore get a parent that answers window and position questions as a plain view
    // would.
    NSAccessibilityValue accessibilityAttributeValue(const std::string& attribute) override {
        return NSAccessibilityViewAttributeValue(this, attribute);
    }
};

// SystemRoleFor maps the engine's role text to a system role. A text with no row in the table
// comes back unchanged, so "heading" stays "heading". Matching is case-sensitive, so "Button" is
// not mapped to the button role. The empty text stays empty.
TEST(OsrAXNodeObject, RoleTextsMapToSystemRoles) {
    struct Case {
        const char* engine;
        std::string system;
    };
    const Case cases[] = {
        {"switch", NSAccessibilityCheckBoxRole},
        {"tab", NSAccessibilityRadioButtonRole},
        {"menuListPopup", NSAccessibilityUnknownRole},
        {"genericContainer", NSAccessibilityGroupRole},
        {"treeGrid", NSAccessibilityTableRole},
        {"sliderThumb", NSAccessibilityValueIndicatorRole},
        {"spinButton", NSAccessibilityIncrementorRole},
        {"listBoxOption", NSAccessibilityStaticTextRole},
        {"menuListOption", NSAccessibilityMenuItemRole},
        {"tabList", NSAccessibilityTabGroupRole},
        {"heading", "heading"},  // in no row: the text itself
        {"Button", "Button"},    // compared exactly
        {"", ""},
    };
    // The engine text is streamed into the failure message so a failing row names itself.
    for (const Case& c : cases) EXPECT_EQ(OsrAXNodeObject::SystemRoleFor(c.engine), c.system) << c.engine;
}

// The fixture builds a borderless window whose content starts at (100, 50) and is 800 by 600. A
// view fills that content, and a windowless browser draws into the view. The page tree has root 1,
// whose child list is 2, 99 and 3; node 99 is never sent.
class OsrAXNodeObjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The engine driver is reset before the browser is made so that Calls(browser_) only holds
        // calls from this test.
        CefEngineDriver::Reset();
        window_ = NSWindow::create(NSMakeRect(100, 50, 800, 600), NSWindowStyleMaskBorderless,
                                   NSBackingStoreBuffered, false);
        view_ = std::make_shared<ElementView>(NSMakeRect(0, 0, 800, 600));
        // The view must sit in the window for the window, top-level and position attributes to
        // reach window_. The windowless test removes it again.
        window_->contentView()->addSubview(view_);
        client_ = new osr_test::TestClient();
        browser_ = osr_test::MakeWindowlessBrowser(static_cast<NSView*>(view_.get()), client_);
        ASSERT_TRUE(browser_);

        // Node 2 is placed at (10, 20) with size 101 by 40. The PressAndShowMenu test derives its
        // click point from these numbers.
        CefRefPtr<CefDictionaryValue> button = Node(2, "button");
        button->SetDictionary("location", Rect(10, 20, 101, 40));
        CefRefPtr<CefDictionaryValue> texts = CefDictionaryValue::Create();
        texts->SetString("name", "OK");
        texts->SetString("value", "pressed");
        texts->SetString("description", "Confirms");
        button->SetDictionary("attributes", texts);
        CefRefPtr<CefDictionaryValue> update = Update();
        // Tree data with an empty parent tree id makes "page" the root tree. Without it,
        // GetRootNode would return null and root_ could not be made.
        SetTreeData(update, "");
        AddNodes(update, {Node(1, "document", {2, 99, 3}), button, Node(3, "switch")});
        // root_id is set after the nodes because a root naming a node not yet present is ignored.
        update->SetInt("root_id", 1);
        helper_.reset(new OsrAccessibilityHelper(TreeEvent("page", {update}), browser_));
        // The root's native object is made with a null parent node.
        root_ = helper_->GetRootNode()->GetNativeAccessibleObject(nullptr);
    }
    void TearDown() override {
        // The focus provider is cleared first because the lambda installed by the focus test
        // captures a raw pointer to an object that goes away with helper_.
        NSAccessibilitySetFocusedUIElementProvider(nullptr);
        helper_.reset();
        browser_ = nullptr;
        CefEngineDriver::Reset();
        // Pending engine tasks are dropped so nothing queued during one test runs in the next.
        CefEngineThreads::DropPendingTasks();
    }

    // A child's native object is only made when its parent is asked for its kids, so getKids is
    // called on the root first. NativeObjectIfMade then returns that object without making a new
    // one. This therefore only reaches direct children of the root.
    OsrAXNodeObject* Object(int id) {
        root_->getKids();
        return helper_->GetNode("page", id)->NativeObjectIfMade();
    }

    std::shared_ptr<NSWindow> window_;
    std::shared_ptr<ElementView> view_;
    CefRefPtr<osr_test::TestClient> client_;
    CefRefPtr<CefBrowser> browser_;
    std::unique_ptr<OsrAccessibilityHelper> helper_;
    OsrAXNodeObject* root_ = nullptr;
};

TEST_F(OsrAXNodeObjectTest, AttributesAnswerFromTheNode) {
    // Children in index order; the missing node 99 is left out.
    NSAccessibilityValue children = root_->accessibilityAttributeValue(NSAccessibilityChildrenAttribute);
    ASSERT_EQ(children.kind, NSAccessibilityValue::Kind::Elements);
    // The child list holds 2, 99 and 3, but 99 was never sent, so there are two elements and not
    // three.
    ASSERT_EQ(children.elements.size(), 2u);
    OsrAXNodeObject* button = Object(2);
    EXPECT_EQ(children.elements[0], button);
    EXPECT_EQ(children.elements[1], Object(3));
    // Node 2's parent link is set when the root's object lists its kids, which Object(2) has just
    // done.
    EXPECT_EQ(helper_->GetNode("page", 2)->GetParent(), helper_->GetRootNode());

    EXPECT_EQ(button->accessibilityAttributeValue(NSAccessibilityRoleAttribute).string,
              NSAccessibilityButtonRole);
    EXPECT_EQ(button->accessibilityAttributeValue(NSAccessibilityRoleDescriptionAttribute).string, "button");
    EXPECT_EQ(button->accessibilityAttributeValue(NSAccessibilityTitleAttribute).string, "OK");
    EXPECT_EQ(button->accessibilityAttributeValue(NSAccessibilityValueAttribute).string, "pressed");
    EXPECT_EQ(button->accessibilityAttributeValue(NSAccessibilityDescriptionAttribute).string, "Confirms");
    EXPECT_EQ(Object(3)->accessibilityAttributeValue(NSAccessibilityRoleAttribute).string,
              NSAccessibilityCheckBoxRole);
    EXPECT_TRUE(button->accessibilityAttributeValue("AXSomethingElse").isNothing());
    // Twelve attribute names are reported, with the role attribute first. The detached-object test
    // walks this same list.
    EXPECT_EQ(button->accessibilityAttributeNames().size(), 12u);
    EXPECT_EQ(button->accessibilityAttributeNames()[0], NSAccessibilityRoleAttribute);

    // Every element's parent is the view; window and top level are its window.
    EXPECT_EQ(button->accessibilityAttributeValue(NSAccessibilityParentAttribute).element,
              static_cast<NSAccessibilityElement*>(view_.get()));
    EXPECT_EQ(button->accessibilityAttributeValue(NSAccessibilityWindowAttribute).window, window_.get());
    EXPECT_EQ(button->accessibilityAttributeValue(NSAccessibilityTopLevelUIElementAttribute).window,
              window_.get());

    // Bottom-left corner on the screen: the view is 600 high and its window's
    // content starts at (100, 50): (10, 600 - 20) -> (110, 630), minus 40.
    NSAccessibilityValue position = button->accessibilityAttributeValue(NSAccessibilityPositionAttribute);
    ASSERT_EQ(position.kind, NSAccessibilityValue::Kind::Point);
    EXPECT_EQ(position.point.x, 110);
    // The expected 590 is 630 minus the height of 40, which moves the point from the top-left
    // corner to the bottom-left corner.
    EXPECT_EQ(position.point.y, 590);
    NSAccessibilityValue size = button->accessibilityAttributeValue(NSAccessibilitySizeAttribute);
    EXPECT_EQ(size.size.width, 101);
    EXPECT_EQ(size.size.height, 40);

    // Hit tests and focus answer the object itself; equality is by node.
    EXPECT_EQ(button->accessibilityHitTest(NSMakePoint(-5, 9999)), button);
    EXPECT_EQ(button->accessibilityFocusedUIElement(), button);
    // A second object over the same node is equal to the first, since isEqual compares nodes and
    // not addresses. An element that is not a node object is never equal.
    OsrAXNodeObject twin(helper_->GetNode("page", 2));
    EXPECT_TRUE(twin.isEqual(button));
    EXPECT_FALSE(twin.isEqual(Object(3)));
    EXPECT_FALSE(twin.isEqual(view_.get()));
    EXPECT_TRUE(button->accessibilityNotifiesWhenDestroyed());
}

// The Focused attribute is true only when the application's focused element, taken from the
// installed provider, is this object. With no provider installed, it is false.
TEST_F(OsrAXNodeObjectTest, FocusedIsTrueOnlyForTheApplicationsFocusedElement) {
    OsrAXNodeObject* button = Object(2);
    EXPECT_FALSE(button->accessibilityAttributeValue(NSAccessibilityFocusedAttribute).boolean);
    // The provider stays installed until TearDown clears it.
    NSAccessibilitySetFocusedUIElementProvider([button] { return button; });
    NSAccessibilityValue focused = button->accessibilityAttributeValue(NSAccessibilityFocusedAttribute);
    EXPECT_EQ(focused.kind, NSAccessibilityValue::Kind::Boolean);
    EXPECT_TRUE(focused.boolean);
    EXPECT_FALSE(Object(3)->accessibilityAttributeValue(NSAccessibilityFocusedAttribute).boolean);
}

// Press sends a left-button down and up through SendMouseClickEvent with a click count of 1. The
// point is the node's centre in view coordinates: (10 + 101 / 2, 20 + 40 / 2) = (60, 40), with
// integer halving. Show menu sends the same pair with the right button, which is type 2. Only
// press is listed among the action names.
TEST_F(OsrAXNodeObjectTest, PressAndShowMenuClickTheNodesCentre) {
    OsrAXNodeObject* button = Object(2);
    EXPECT_EQ(button->accessibilityActionNames(), std::vector<std::string>{NSAccessibilityPressAction});
    EXPECT_EQ(button->accessibilityActionDescription(NSAccessibilityPressAction), "press");

    button->accessibilityPerformAction(NSAccessibilityPressAction);
    button->accessibilityPerformAction(NSAccessibilityShowMenuAction);
    // An action other than press or show menu records no engine call.
    button->accessibilityPerformAction("AXRaise");  // nothing
    EXPECT_EQ(CefEngineDriver::Calls(browser_),
              (std::vector<std::string>{"SendMouseClickEvent({x=60, y=40, modifiers=0}, 0, false, 1)",
                                        "SendMouseClickEvent({x=60, y=40, modifiers=0}, 0, true, 1)",
                                        "SendMouseClickEvent({x=60, y=40, modifiers=0}, 2, false, 1)",
                                        "SendMouseClickEvent({x=60, y=40, modifiers=0}, 2, true, 1)"}));
}

TEST_F(OsrAXNodeObjectTest, AnObjectWhoseNodeIsGoneAnswersNothing) {
    OsrAXNodeObject* button = Object(2);
    // Earlier notifications are dropped so the count below only covers this clear.
    NSAccessibilityClearPostedNotifications();
    CefRefPtr<CefDictionaryValue> clear = Update();
    clear->SetInt("node_id_to_clear", 2);
    helper_->UpdateAccessibilityTree(TreeEvent("page", {clear}));
    std::vector<NSAccessibilityPostedNotification> posted = NSAccessibilityPostedNotifications();
    // Clearing node 2 posts exactly one notification, a destroyed notification for the button's
    // object.
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].element, button);
    EXPECT_EQ(posted[0].name, NSAccessibilityUIElementDestroyedNotification);

    // The root no longer lists it.
    NSAccessibilityValue children = root_->accessibilityAttributeValue(NSAccessibilityChildrenAttribute);
    // Only node 3 is listed now, because the root's entry for 2 no longer resolves to a node.
    ASSERT_EQ(children.elements.size(), 1u);

    // A detached object answers nothing and clicks nothing.
    OsrAXNodeObject orphan(helper_->GetNode("page", 3));
    orphan.ClearNode();
    for (const std::string& name : orphan.accessibilityAttributeNames())
        EXPECT_TRUE(orphan.accessibilityAttributeValue(name).isNothing()) << name;
    // Recorded calls are cleared so that only clicks from the orphan would show below.
    CefEngineDriver::ClearCalls(browser_);
    orphan.accessibilityPerformAction(NSAccessibilityPressAction);
    EXPECT_TRUE(CefEngineDriver::Calls(browser_).empty());
}

// When the view has no window, the screen point starts from the origin. The bottom-left corner is
// then (0, 0 - 40), and the window attribute answers nothing.
TEST_F(OsrAXNodeObjectTest, WithoutAWindowTheScreenPointIsTheOrigin) {
    view_->removeFromSuperview();
    OsrAXNodeObject* button = Object(2);
    EXPECT_EQ(button->position().x, 0);
    EXPECT_EQ(button->position().y, -40);
    EXPECT_EQ(button->size().width, 0);
    EXPECT_TRUE(button->accessibilityAttributeValue(NSAccessibilityWindowAttribute).isNothing());
}

}  // namespace
