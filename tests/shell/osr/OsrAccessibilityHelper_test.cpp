// The accessibility trees kept from the engine's tree and location events:
// creation, roots, focus, clearing, locations, ids, and malformed or hostile
// values from outside.
#include "shell/osr/OsrAccessibilityHelper.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "AccessibilityValues.h"
#include "platform/ui/NSAccessibility.h"
#include "shell/osr/OsrAXNodeObject.h"

using client::OsrAccessibilityHelper;
using client::OsrAXNode;
using namespace ax_test;

namespace {

// Collects the names of all posted notifications in the order they were posted.
std::vector<std::string> PostedNames() {
    std::vector<std::string> names;
    for (const NSAccessibilityPostedNotification& posted : NSAccessibilityPostedNotifications())
        names.push_back(posted.name);
    return names;
}

// A page tree: 1 (root) -> 2 -> 4, and 1 -> 3, with 3 hosting the tree "frame"
// whose root is 10 -> 11.
std::unique_ptr<OsrAccessibilityHelper> PageWithFrame() {
    CefRefPtr<CefDictionaryValue> host = Node(3, "iframe");
    CefRefPtr<CefDictionaryValue> hostAttributes = CefDictionaryValue::Create();
    hostAttributes->SetString("childTreeId", "frame");
    host->SetDictionary("attributes", hostAttributes);

    CefRefPtr<CefDictionaryValue> page = Update();
    SetTreeData(page, "");
    // Node 3 lists no children of its own. Its only child comes from the childTreeId attribute,
    // which embeds the frame tree's root.
    AddNodes(page, {Node(1, "document", {2, 3}), Node(2, "group", {4}), host, Node(4, "button")});
    page->SetInt("root_id", 1);

    CefRefPtr<CefDictionaryValue> frame = Update();
    // The frame's tree data names "page" as its parent tree, so "page" stays the root tree.
    SetTreeData(frame, "page");
    AddNodes(frame, {Node(10, "document", {11}), Node(11, "link")});
    frame->SetInt("root_id", 10);

    // No browser is given, so these tests cover tree bookkeeping only and never engine calls.
    std::unique_ptr<OsrAccessibilityHelper> helper(
        new OsrAccessibilityHelper(TreeEvent("page", {page}), nullptr));
    helper->UpdateAccessibilityTree(TreeEvent("frame", {frame}));
    return helper;
}

TEST(OsrAccessibilityHelper, NodesCreateTheirTreeAndTheRootNeedsAnExistingNode) {
    CefRefPtr<CefDictionaryValue> update = Update();
    AddNodes(update, {Node(5, "document", {6}), Node(6, "staticText")});
    update->SetInt("root_id", 5);  // applied after the nodes of the same update
    OsrAccessibilityHelper helper(TreeEvent("t1", {update}), nullptr);

    ASSERT_NE(helper.GetTree("t1"), nullptr);
    EXPECT_TRUE(helper.GetTree("t1")->GetParentTreeId().empty());
    EXPECT_TRUE(helper.RootTreeId().empty());  // no tree data: not the root tree
    ASSERT_NE(helper.GetTreeRootNode("t1"), nullptr);
    EXPECT_EQ(helper.GetTreeRootNode("t1")->OsrNodeId(), 5);
    EXPECT_EQ(helper.GetRootNode(), nullptr);
    ASSERT_NE(helper.GetNode("t1", 6), nullptr);
    EXPECT_EQ(helper.GetNode("t1", 6)->AxRole().ToString(), "staticText");
    // A lookup needs both the tree id and the node id, so the same node id under another tree
    // finds nothing.
    EXPECT_EQ(helper.GetNode("t2", 6), nullptr);

    // A root naming a node not yet sent is ignored; tree data without a parent
    // makes the tree the root tree.
    CefRefPtr<CefDictionaryValue> later = Update();
    later->SetInt("root_id", 99);
    SetTreeData(later, "");
    helper.UpdateAccessibilityTree(TreeEvent("t1", {later}));
    // Root 99 was never sent, so the earlier root 5 stays.
    EXPECT_EQ(helper.GetTree("t1")->GetRootNodeId(), 5);
    EXPECT_EQ(helper.RootTreeId().ToString(), "t1");
    ASSERT_NE(helper.GetRootNode(), nullptr);
    EXPECT_EQ(helper.GetRootNode()->OsrNodeId(), 5);

    // An existing node is updated in place: same object, new values.
    OsrAXNode* before = helper.GetNode("t1", 6);
    CefRefPtr<CefDictionaryValue> node = Node(6, "heading");
    CefRefPtr<CefDictionaryValue> attributes = CefDictionaryValue::Create();
    attributes->SetString("name", "Title");
    attributes->SetString("value", "v");
    node->SetDictionary("attributes", attributes);
    CefRefPtr<CefDictionaryValue> change = Update();
    AddNodes(change, {node});
    helper.UpdateAccessibilityTree(TreeEvent("t1", {change}));
    // Lookup still returns the same object, so any pointer kept by a caller stays valid across an
    // update.
    EXPECT_EQ(helper.GetNode("t1", 6), before);
    EXPECT_EQ(before->AxRole().ToString(), "heading");
    EXPECT_EQ(before->AxName().ToString(), "Title");

    // Absent texts keep their old values.
    CefRefPtr<CefDictionaryValue> again = Node(6, "heading");
    CefRefPtr<CefDictionaryValue> nameOnly = CefDictionaryValue::Create();
    nameOnly->SetString("name", "Renamed");
    again->SetDictionary("attributes", nameOnly);
    CefRefPtr<CefDictionaryValue> change2 = Update();
    AddNodes(change2, {again});
    helper.UpdateAccessibilityTree(TreeEvent("t1", {change2}));
    EXPECT_EQ(before->AxName().ToString(), "Renamed");
    EXPECT_EQ(before->AxValue().ToString(), "v");
}

// CastToInt accepts integer values and strings. A string may start with whitespace and a sign and
// is read up to the first non-digit, so "  -7px" gives -7. Text with no leading digits, the empty
// string, a null value and a null pointer give 0. Values out of range clamp to INT_MAX or INT_MIN.
TEST(OsrAccessibilityHelper, IdsReadFromStringsAndNumbers) {
    struct Case {
        CefRefPtr<CefValue> value;
        int expected;
    };
    auto text = [](const std::string& s) {
        CefRefPtr<CefValue> v = CefValue::Create();
        v->SetString(s);
        return v;
    };
    auto number = [](int n) {
        CefRefPtr<CefValue> v = CefValue::Create();
        v->SetInt(n);
        return v;
    };
    const Case cases[] = {
        {text("42"), 42},
        {number(42), 42},
        {text("  -7px"), -7},
        {text("+5"), 5},
        {text("abc"), 0},
        {text(""), 0},
        {text("99999999999999999999"), INT_MAX},
        {text("-99999999999999999999"), INT_MIN},
        {CefValue::Create(), 0},  // null
        {nullptr, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(OsrAccessibilityHelper::CastToInt(c.value), c.expected);

    // An id sent as the string 42 names the node sent as the integer 42.
    CefRefPtr<CefDictionaryValue> node = Node(0, "button");
    // The id set by Node(0) is overwritten with the string "42". Because ids go through CastToInt,
    // GetNode with the integer 42 and root_id 42 both find the node.
    node->SetString("id", "42");
    CefRefPtr<CefDictionaryValue> update = Update();
    AddNodes(update, {node});
    update->SetInt("root_id", 42);
    OsrAccessibilityHelper helper(TreeEvent("t", {update}), nullptr);
    ASSERT_NE(helper.GetNode("t", 42), nullptr);
    EXPECT_EQ(helper.GetTree("t")->GetRootNodeId(), 42);
}

// Clearing a node removes it and its descendants from its own tree only.
TEST(OsrAccessibilityHelper, ClearingDestroysTheSubtreeOfItsOwnTreeOnly) {
    std::unique_ptr<OsrAccessibilityHelper> helper = PageWithFrame();
    OsrAXNode* root = helper->GetNode("page", 1);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetChildCount(), 2);
    OsrAXNode* host = helper->GetNode("page", 3);
    ASSERT_EQ(host->GetChildCount(), 1);  // the frame's root
    EXPECT_EQ(host->ChildAtIndex(0), helper->GetNode("frame", 10));
    // Index 1 is past the single embedded child, so it gives null.
    EXPECT_EQ(host->ChildAtIndex(1), nullptr);

    // Native objects link parents: the view asks for the root's, the root's
    // children are reached from it.
    client::OsrAXNodeObject* rootObject = root->GetNativeAccessibleObject(nullptr);
    std::vector<NSAccessibilityElement*> kids = rootObject->getKids();
    ASSERT_EQ(kids.size(), 2u);
    helper->GetNode("page", 3)->GetNativeAccessibleObject(root)->getKids();
    helper->GetNode("page", 2)->GetNativeAccessibleObject(root)->getKids();
    OsrAXNode* frameRoot = helper->GetNode("frame", 10);
    EXPECT_EQ(frameRoot->GetParent(), host);
    const void* object2 = helper->GetNode("page", 2)->NativeObjectIfMade();
    const void* object4 = helper->GetNode("page", 4)->NativeObjectIfMade();
    ASSERT_NE(object4, nullptr);

    // Clearing the frame's root empties that tree's root but keeps the page
    // as the root tree.
    {
        // A second helper is used so that clearing the frame's root does not disturb the helper
        // tested below.
        std::unique_ptr<OsrAccessibilityHelper> other = PageWithFrame();
        CefRefPtr<CefDictionaryValue> clearFrameRoot = Update();
        clearFrameRoot->SetInt("node_id_to_clear", 10);
        other->UpdateAccessibilityTree(TreeEvent("frame", {clearFrameRoot}));
        // Clearing a tree's root leaves the tree in place but empty, with root id -1.
        EXPECT_EQ(other->GetTree("frame")->GetRootNodeId(), -1);
        EXPECT_EQ(other->GetTree("frame")->NodeCount(), 0u);
        EXPECT_EQ(other->RootTreeId().ToString(), "page");
        // Node 3 now has no child, because the embedded tree has no root to offer.
        EXPECT_EQ(other->GetNode("page", 3)->GetChildCount(), 0);  // no frame root to embed
    }

    NSAccessibilityClearPostedNotifications();
    CefRefPtr<CefDictionaryValue> clear2 = Update();
    clear2->SetInt("node_id_to_clear", 2);
    helper->UpdateAccessibilityTree(TreeEvent("page", {clear2}));
    EXPECT_EQ(helper->GetNode("page", 2), nullptr);
    EXPECT_EQ(helper->GetNode("page", 4), nullptr);
    std::vector<NSAccessibilityPostedNotification> posted = NSAccessibilityPostedNotifications();
    // Node 4 comes before its parent 2, so descendants' objects are reported before their
    // ancestors.
    ASSERT_EQ(posted.size(), 2u);  // the child's object first
    EXPECT_EQ(posted[0].element, object4);
    EXPECT_EQ(posted[1].element, object2);
    EXPECT_EQ(posted[0].name, NSAccessibilityUIElementDestroyedNotification);
    // Node 1 still lists id 2, so the count stays 2 while the entry resolves to null. The native
    // kids list skips that entry and has one element.
    EXPECT_EQ(root->GetChildCount(), 2);  // still listed, but missing
    EXPECT_EQ(root->ChildAtIndex(0), nullptr);
    EXPECT_EQ(rootObject->getKids().size(), 1u);

    // Clearing the root empties the root tree id; the embedded frame's root is
    // only detached and survives in its own tree.
    CefRefPtr<CefDictionaryValue> clear1 = Update();
    clear1->SetInt("node_id_to_clear", 1);
    helper->UpdateAccessibilityTree(TreeEvent("page", {clear1}));
    EXPECT_EQ(helper->GetTree("page")->NodeCount(), 0u);
    EXPECT_EQ(helper->GetTree("page")->GetRootNodeId(), -1);
    EXPECT_TRUE(helper->RootTreeId().empty());
    // The frame root keeps its address and its descendant 11. Only its parent link to the cleared
    // node 3 is dropped.
    ASSERT_EQ(helper->GetNode("frame", 10), frameRoot);
    EXPECT_EQ(frameRoot->GetParent(), nullptr);
    EXPECT_NE(helper->GetNode("frame", 11), nullptr);
}

// The focus is carried in tree data as the focused tree id "page" and node 4.
TEST(OsrAccessibilityHelper, FocusNotifiesOnceAndClearingTheFocusedNodeResetsIt) {
    std::unique_ptr<OsrAccessibilityHelper> helper = PageWithFrame();
    NSAccessibilityClearPostedNotifications();
    CefRefPtr<CefDictionaryValue> focus = Update();
    SetTreeData(focus, "", "page", 4);
    helper->UpdateAccessibilityTree(TreeEvent("page", {focus}));
    EXPECT_EQ(helper->GetFocusedNode(), helper->GetNode("page", 4));
    // Moving the focus posts one focused-element-changed notification.
    EXPECT_EQ(PostedNames(), std::vector<std::string>{NSAccessibilityFocusedUIElementChangedNotification});

    // The same focus again posts nothing.
    helper->UpdateAccessibilityTree(TreeEvent("page", {focus}));
    // Setting the same focused tree and node again adds no notification.
    EXPECT_EQ(PostedNames().size(), 1u);

    // Clearing the focused node: focus empty, no notification for it.
    NSAccessibilityClearPostedNotifications();
    CefRefPtr<CefDictionaryValue> clear = Update();
    clear->SetInt("node_id_to_clear", 4);
    helper->UpdateAccessibilityTree(TreeEvent("page", {clear}));
    EXPECT_TRUE(helper->FocusedTreeId().empty());
    // Clearing the focused node resets the focused tree id to empty and the node id to -1.
    EXPECT_EQ(helper->FocusedNodeId(), -1);
    EXPECT_EQ(helper->GetFocusedNode(), nullptr);
    EXPECT_TRUE(PostedNames().empty());

    // Event names map to notifications; others post nothing.
    OsrAXNode* node = helper->GetNode("page", 2);
    // textChanged maps to the title-changed notification. valueChanged and textSelectionChanged
    // both map to value-changed, and scrolled posts nothing.
    for (const char* name : {"textChanged", "valueChanged", "textSelectionChanged", "scrolled"})
        node->NotifyAccessibilityEvent(name);
    EXPECT_EQ(PostedNames(), (std::vector<std::string>{NSAccessibilityTitleChangedNotification,
                                                       NSAccessibilityValueChangedNotification,
                                                       NSAccessibilityValueChangedNotification}));
}

TEST(OsrAccessibilityHelper, LocationsAddOffsetContainersAndHostNodesMinusScroll) {
    std::unique_ptr<OsrAccessibilityHelper> helper = PageWithFrame();
    // Node 2 at (100, 200), scrolled by (5, 7); node 4 at (10, 20) inside it.
    CefRefPtr<CefDictionaryValue> two = Node(2, "group", {4});
    // The fractions are dropped and the node's own scroll is subtracted: (100.9 - 5, 200.2 - 7)
    // gives (95, 193). scrollY arrives as the string "7" and is still read as 7.
    two->SetDictionary("location", Rect(100.9, 200.2, 50, 60));
    CefRefPtr<CefDictionaryValue> scroll = CefDictionaryValue::Create();
    scroll->SetInt("scrollX", 5);
    scroll->SetString("scrollY", "7");
    two->SetDictionary("attributes", scroll);
    CefRefPtr<CefDictionaryValue> four = Node(4, "button");
    four->SetDictionary("location", Rect(10, 20, 30, 40));
    // Node 4 is placed relative to node 2's final location: (10 + 95, 20 + 193) = (105, 213).
    four->SetInt("offset_container_id", 2);
    CefRefPtr<CefDictionaryValue> three = Node(3, "iframe");
    three->SetDictionary("location", Rect(300, 400, 200, 100));
    CefRefPtr<CefDictionaryValue> frameAttributes = CefDictionaryValue::Create();
    frameAttributes->SetString("childTreeId", "frame");
    three->SetDictionary("attributes", frameAttributes);
    CefRefPtr<CefDictionaryValue> update = Update();
    AddNodes(update, {two, four, three});
    helper->UpdateAccessibilityTree(TreeEvent("page", {update}));

    EXPECT_EQ(helper->GetNode("page", 2)->AxLocation(), CefRect(95, 193, 50, 60));
    EXPECT_EQ(helper->GetNode("page", 4)->AxLocation(), CefRect(10 + 95, 20 + 193, 30, 40));

    // A node of the frame's tree without an offset container is placed
    // relative to the node hosting the frame (reached through its parent).
    CefRefPtr<CefDictionaryValue> link = Node(11, "link");
    link->SetDictionary("location", Rect(1, 2, 3, 4));
    CefRefPtr<CefDictionaryValue> frameUpdate = Update();
    AddNodes(frameUpdate, {link});
    helper->UpdateAccessibilityTree(TreeEvent("frame", {frameUpdate}));
    OsrAXNode* frameRoot = helper->GetNode("frame", 10);
    OsrAXNode* frameLink = helper->GetNode("frame", 11);
    // Both getKids calls are needed so that the link can find its way to the host, via link to
    // frame root to node 3.
    helper->GetNode("page", 3)->GetNativeAccessibleObject(nullptr)->getKids();  // frame root's parent: 3
    frameRoot->GetNativeAccessibleObject(nullptr)->getKids();                   // link's parent: frame root
    // The frame root has no location of its own, so it lands at its host's (300, 400) with size 0.
    // The link adds its (1, 2) to that, giving (301, 402).
    EXPECT_EQ(frameRoot->AxLocation(), CefRect(300, 400, 0, 0));
    EXPECT_EQ(frameLink->AxLocation(), CefRect(301, 402, 3, 4));

    // Location events move nodes; incomplete or unknown items are skipped.
    CefRefPtr<CefDictionaryValue> incomplete = CefDictionaryValue::Create();
    incomplete->SetString("ax_tree_id", "page");
    incomplete->SetInt("id", 4);
    // The item without a location, the unknown node 77 and the unknown tree "nowhere" are each
    // skipped. The valid item still applies. Its offset container of -1 leaves node 4 with no
    // container, so AxLocation equals the raw (1, 1, 2, 2).
    helper->UpdateAccessibilityLocation(ListEvent({incomplete, LocationItem("page", 4, Rect(1, 1, 2, 2), -1),
                                                   LocationItem("page", 77, Rect(9, 9, 9, 9), -1),
                                                   LocationItem("nowhere", 4, Rect(9, 9, 9, 9), -1)}));
    EXPECT_EQ(helper->GetNode("page", 4)->AxLocation(), CefRect(1, 1, 2, 2));
    // A location event that is a dictionary and not a list is ignored, and node 4's location is
    // unchanged.
    helper->UpdateAccessibilityLocation(TreeEvent("page", {}));  // not a list: ignored
    EXPECT_EQ(helper->GetNode("page", 4)->Location(), CefRect(1, 1, 2, 2));
}

TEST(OsrAccessibilityHelper, AttributesWithoutAChildTreeRemoveTheEmbeddedTree) {
    std::unique_ptr<OsrAccessibilityHelper> helper = PageWithFrame();
    OsrAXNode* host = helper->GetNode("page", 3);
    ASSERT_EQ(host->GetChildCount(), 1);
    CefRefPtr<CefDictionaryValue> three = Node(3, "iframe");
    // The new attributes replace the old ones. Since they have no childTreeId, node 3 loses the
    // embedded frame root as a child.
    three->SetDictionary("attributes", CefDictionaryValue::Create());
    CefRefPtr<CefDictionaryValue> update = Update();
    AddNodes(update, {three});
    helper->UpdateAccessibilityTree(TreeEvent("page", {update}));
    EXPECT_EQ(host->GetChildCount(), 0);
    EXPECT_EQ(host->ChildAtIndex(0), nullptr);
}

TEST(OsrAccessibilityHelper, MalformedValuesAreSkippedItemByItem) {
    // A helper built from a null event holds no tree. The string value and the null location event
    // that follow are each ignored.
    OsrAccessibilityHelper helper(nullptr, nullptr);
    CefRefPtr<CefValue> notADictionary = CefValue::Create();
    notADictionary->SetString("x");
    helper.UpdateAccessibilityTree(notADictionary);
    helper.UpdateAccessibilityLocation(nullptr);

    // "updates" of the wrong type, an event without a tree id.
    CefRefPtr<CefDictionaryValue> event = CefDictionaryValue::Create();
    event->SetString("ax_tree_id", "t");
    event->SetString("updates", "nope");
    CefRefPtr<CefValue> value = CefValue::Create();
    value->SetDictionary(event);
    helper.UpdateAccessibilityTree(value);
    // An event whose "updates" is not a list creates no tree, even though it names a tree id.
    EXPECT_EQ(helper.TreeCount(), 0u);

    // Nodes that are not dictionaries and wrongly typed keys are skipped; the
    // good node still arrives.
    CefRefPtr<CefListValue> nodes = CefListValue::Create();
    nodes->SetString(0, "not a node");
    CefRefPtr<CefDictionaryValue> odd = Node(8, "button");
    odd->SetString("child_ids", "1,2");
    odd->SetInt("location", 5);
    odd->SetList("attributes", CefListValue::Create());
    nodes->SetDictionary(1, odd);
    CefRefPtr<CefDictionaryValue> update = Update();
    update->SetList("nodes", nodes);
    update->SetString("tree_data", "x");
    update->SetBool("has_tree_data", true);
    CefRefPtr<CefListValue> updates = CefListValue::Create();
    // The integer entry in "updates" is skipped while the dictionary after it is applied. In the
    // same way, the string entry in "nodes" is skipped.
    updates->SetInt(0, 3);
    updates->SetDictionary(1, update);
    event->SetList("updates", updates);
    value->SetDictionary(event);
    helper.UpdateAccessibilityTree(value);
    ASSERT_NE(helper.GetNode("t", 8), nullptr);
    // A string child_ids gives no children, an integer location gives an empty rectangle, and a
    // list of attributes is ignored.
    EXPECT_EQ(helper.GetNode("t", 8)->GetChildCount(), 0);
    EXPECT_EQ(helper.GetNode("t", 8)->Location(), CefRect());
    // The tree data is a string and not a dictionary, so has_tree_data alone does not make "t" the
    // root tree.
    EXPECT_TRUE(helper.RootTreeId().empty());
}

TEST(OsrAccessibilityHelper, HostileTreesNeitherCrashNorHang) {
    // Child cycles (1 -> 2 -> 1), a node that is its own child, a node listed
    // under two parents, a tree embedded in itself, and an offset-container
    // cycle.
    CefRefPtr<CefDictionaryValue> one = Node(1, "document", {2, 1, 3});
    CefRefPtr<CefDictionaryValue> two = Node(2, "group", {1, 3, 3});
    CefRefPtr<CefDictionaryValue> self = CefDictionaryValue::Create();
    self->SetString("childTreeId", "t");
    two->SetDictionary("attributes", self);
    two->SetInt("offset_container_id", 3);
    two->SetDictionary("location", Rect(1, 1, 1, 1));
    CefRefPtr<CefDictionaryValue> three = Node(3, "button", {3});
    three->SetInt("offset_container_id", 2);
    three->SetDictionary("location", Rect(2, 2, 2, 2));
    CefRefPtr<CefDictionaryValue> update = Update();
    SetTreeData(update, "", "t", 3);
    AddNodes(update, {one, two, three});
    update->SetInt("root_id", 1);
    OsrAccessibilityHelper helper(TreeEvent("t", {update}), nullptr);

    OsrAXNode* node3 = helper.GetNode("t", 3);
    ASSERT_NE(node3, nullptr);
    // Node 3's own (2, 2) plus container 2's (1, 1) gives (3, 3). Container 2 in turn names 3,
    // which has already been counted, so the walk stops there.
    EXPECT_EQ(node3->AxLocation(), CefRect(3, 3, 2, 2));  // each offset node counted once
    // Node 2's child list 1, 3, 3 is counted with its duplicate, and the embedded root of its own
    // tree "t" adds one more, giving 4.
    EXPECT_EQ(helper.GetNode("t", 2)->GetChildCount(), 4);
    // Walk native objects both ways round the cycle.
    helper.GetNode("t", 1)->GetNativeAccessibleObject(nullptr)->getKids();
    helper.GetNode("t", 2)->GetNativeAccessibleObject(nullptr)->getKids();
    node3->GetNativeAccessibleObject(nullptr)->getKids();
    EXPECT_EQ(helper.GetNode("t", 2)->GetParent(), helper.GetNode("t", 1));

    NSAccessibilityClearPostedNotifications();
    CefRefPtr<CefDictionaryValue> clear = Update();
    clear->SetInt("node_id_to_clear", 2);
    helper.UpdateAccessibilityTree(TreeEvent("t", {clear}));
    // 2 reaches 1 and 3 (and itself through the embedded root): each goes once.
    EXPECT_EQ(helper.GetTree("t")->NodeCount(), 0u);
    EXPECT_EQ(NSAccessibilityPostedNotifications().size(), 3u);
    EXPECT_EQ(helper.GetFocusedNode(), nullptr);

    // Huge, negative and non-finite numbers are clamped.
    CefRefPtr<CefDictionaryValue> wild = Node(5, "group");
    // NaN becomes 0, 1e300 and infinity become INT_MAX, and -1e300 becomes INT_MIN. Location holds
    // these without scroll.
    wild->SetDictionary("location", Rect(std::numeric_limits<double>::quiet_NaN(), 1e300, -1e300,
                                         std::numeric_limits<double>::infinity()));
    CefRefPtr<CefDictionaryValue> scroll = CefDictionaryValue::Create();
    scroll->SetString("scrollX", "-99999999999");
    scroll->SetInt("scrollY", INT_MIN);
    wild->SetDictionary("attributes", scroll);
    CefRefPtr<CefDictionaryValue> inner = Node(6, "group");
    inner->SetDictionary("location", Rect(INT_MAX, INT_MAX, 1, 1));
    inner->SetInt("offset_container_id", 5);
    CefRefPtr<CefDictionaryValue> wildUpdate = Update();
    AddNodes(wildUpdate, {wild, inner});
    helper.UpdateAccessibilityTree(TreeEvent("t", {wildUpdate}));
    EXPECT_EQ(helper.GetNode("t", 5)->Location(), CefRect(0, INT_MAX, INT_MIN, INT_MAX));
    // Node 5 lies at x = 0 - INT_MIN and y = INT_MAX - INT_MIN, both of which saturate to INT_MAX.
    // Adding node 6's INT_MAX again stays at INT_MAX, so these sums clamp rather than wrap.
    EXPECT_EQ(helper.GetNode("t", 6)->AxLocation(), CefRect(INT_MAX, INT_MAX, 1, 1));
}

TEST(OsrAccessibilityHelper, ALongChainIsClearedWithoutDeepRecursion) {
    // 50000 nodes, each the only child of the one before.
    const int count = 50000;
    CefRefPtr<CefListValue> nodes = CefListValue::Create();
    for (int id = 0; id < count; ++id) {
        CefRefPtr<CefDictionaryValue> node = CefDictionaryValue::Create();
        node->SetInt("id", id);
        if (id + 1 < count) node->SetList("child_ids", IntList({id + 1}));
        node->SetInt("offset_container_id", id - 1);
        nodes->SetDictionary(id, node);
    }
    CefRefPtr<CefDictionaryValue> update = Update();
    update->SetList("nodes", nodes);
    update->SetInt("root_id", 0);
    OsrAccessibilityHelper helper(TreeEvent("t", {update}), nullptr);
    ASSERT_EQ(helper.GetTree("t")->NodeCount(), static_cast<size_t>(count));
    // None of the nodes has a location, so summing 49999 containers still gives an empty
    // rectangle.
    EXPECT_EQ(helper.GetNode("t", count - 1)->AxLocation(), CefRect());

    CefRefPtr<CefDictionaryValue> clear = Update();
    clear->SetInt("node_id_to_clear", 0);
    // Clearing node 0 must remove all 50000 descendants. The test name sets that this completes
    // without deep recursion.
    helper.UpdateAccessibilityTree(TreeEvent("t", {clear}));
    EXPECT_EQ(helper.GetTree("t")->NodeCount(), 0u);
}

}  // namespace
