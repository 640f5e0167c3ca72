/*
 * Tests vornQuickString, which either views bytes it does not own or owns a copy, along with
 * vornArray, vornKeyValueArray and replaceAll. A view built from a pointer and a length is
 * unterminated, and c_str makes one private terminated copy of it. Assignment shares a view but
 * copies an owner, and indexing or searching never reads past a view's length. The array tests
 * check element order, bounds, and which cells a list frees when it is cleared or destroyed.
 */
#include "foundation/vornQuickString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// A text that is a proper prefix of another compares as less. Equal contents at different
// addresses compare as 0, and two empty views are equal.
TEST(vornQuickString, CompareFollowsLengthsAndBytes) {
    std::string same = "abc";  // a second copy at another address
    struct Case {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"abc", "abcd", -1}, {"abcd", "abc", 1}, {"abc", same.c_str(), 0}, {"", "", 0}, {"abd", "abc", 1},
    };
    for (const Case& c : cases) {
        vornQuickString a(c.a), b(c.b);
        EXPECT_EQ(a.compare(b), c.expected) << c.a << " vs " << c.b;
    }
    vornQuickString empty;
    EXPECT_EQ(empty.compare(vornQuickString()), 0);
}

// equals() answers what compare() == 0 answers, for views of every kind.
TEST(vornQuickString, EqualsAgreesWithCompare) {
    const std::string copy = "atb";
    const char* texts[] = {"", "a", "atb", "atl", "at", "atbx", "batb", copy.c_str()};
    for (const char* a : texts) {
        for (const char* b : texts) {
            vornQuickString left(a), right(b);
            // Both the view overload and the pointer-plus-length overload are checked against
            // compare for every pair, including the pair at different addresses.
            EXPECT_EQ(left.equals(right), left.compare(right) == 0) << a << " vs " << b;
            EXPECT_EQ(left.equals(b, static_cast<int>(std::strlen(b))), left.compare(b) == 0)
                << a << " vs " << b;
        }
        EXPECT_EQ(vornQuickString(a).equals("atb"), std::strcmp(a, "atb") == 0) << a;
    }
    EXPECT_TRUE(vornQuickString().equals(""));
    // The length 3 covers all of "abc", so equals must see the extra byte and answer false.
    EXPECT_FALSE(vornQuickString("ab").equals("abc", 2 + 1));
}

TEST(vornQuickString, PrefixCompare) {
    vornQuickString view("xsi:typeabc");
    // With the prefix flag set, only the first 8 bytes are compared and the trailing "abc" is
    // ignored. With it clear the answer is 3, matching the view's three bytes beyond the given
    // length.
    EXPECT_EQ(view.compare("xsi:type", 8, true), 0);
    EXPECT_EQ(view.compare("xsi:type", 8, false), 3);
    EXPECT_NE(view.compare("xsi:tape", 8, true), 0);
    vornQuickString shortView("xsi");
    EXPECT_NE(shortView.compare("xsi:type", 8, true), 0);  // the view is shorter than the prefix
}

TEST(vornQuickString, CStrCopiesAnUnterminatedViewOnce) {
    const char source[] = "abcdefgh";
    vornQuickString view;
    // The nonzero length makes a view of only the first 4 bytes of source, which are followed by
    // 'e', not by a NUL.
    view.assignCString(source, 4);
    EXPECT_FALSE(view.isTerminated());
    const char* first = view.c_str();
    EXPECT_STREQ(first, "abcd");
    // c_str must return a separate terminated copy and leave source untouched, since writing a NUL
    // into source would cut it short.
    EXPECT_NE(first, source);
    EXPECT_STREQ(source, "abcdefgh");
    // A second call returns the same pointer, so the copy is kept inside the view.
    EXPECT_EQ(view.c_str(), first);  // no second copy
}

TEST(vornQuickString, AssignCStringTerminationRule) {
    vornQuickString whole, part;
    // Length 0 means the text is measured up to its NUL, which gives a terminated view of length
    // 3.
    whole.assignCString("abc", 0);
    EXPECT_TRUE(whole.isTerminated());
    EXPECT_EQ(whole.getLength(), 3);
    part.assignCString("abcdef", 3);
    EXPECT_FALSE(part.isTerminated());
    EXPECT_EQ(part.AsString(), "abc");
}

TEST(vornQuickString, CopiesOwnAndViewsShare) {
    std::string text = "hello";
    vornQuickString view(text.c_str());
    vornQuickString shared;
    shared = view;  // a view is shared
    EXPECT_EQ(shared.getData(), text.c_str());
    EXPECT_FALSE(shared.isOwned());

    vornQuickString owned(text.c_str(), true);
    EXPECT_TRUE(owned.isOwned());
    vornQuickString copied;
    copied = owned;  // an owner is copied
    EXPECT_TRUE(copied.isOwned());
    EXPECT_NE(copied.getData(), owned.getData());
    EXPECT_EQ(copied.AsString(), "hello");

    vornQuickString constructed(view);  // the copy constructor always owns
    EXPECT_TRUE(constructed.isOwned());
    EXPECT_NE(constructed.getData(), text.c_str());

    // += on an owner appends, and the result stays terminated.
    owned += vornQuickString(" world");
    EXPECT_STREQ(owned.c_str(), "hello world");
}

TEST(vornQuickString, IndexAndSearchStayInsideTheView) {
    vornQuickString view;
    view.assignCString("abcdef", 3);
    EXPECT_EQ(view[2], 'c');
    EXPECT_EQ(view[3], 0);  // past the end: the shared zero byte, not 'd'
    // Any index past the length, however large, gives the same zero.
    EXPECT_EQ(view[1000], 0);
    // strchr searches only the three viewed bytes, so the 'd' just past the view is not found.
    EXPECT_EQ(view.strchr('d'), nullptr);
    EXPECT_NE(view.strchr('b'), nullptr);
    vornQuickString empty;
    // An empty view has no data to search and converts to an empty string.
    EXPECT_EQ(empty.strchr('a'), nullptr);
    EXPECT_EQ(empty.AsString(), "");
}

// push_back returns the pointer it stored. at gives nullptr past the end, while at(-1) gives the
// first element.
TEST(vornArray, PushLengthAtClear) {
    int a = 1, b = 2, c = 3;
    vornArray list;
    EXPECT_EQ(list.length(), 0);
    list.push_back(&a);
    list.push_back(&b);
    EXPECT_EQ(list.push_back(&c), &c);
    EXPECT_EQ(list.length(), 3);
    EXPECT_EQ(list.at(0), &a);
    EXPECT_EQ(list.at(2), &c);
    EXPECT_EQ(list.at(5), nullptr);
    EXPECT_EQ(list.at(-1), &a);
    list.clear();
    EXPECT_EQ(list.length(), 0);
    EXPECT_EQ(list.at(0), nullptr);
    list.push_back(&b);  // usable again after clear
    EXPECT_EQ(list.length(), 1);
}

// A list may mix cells it allocated (push_back) with cells its owner keeps
// (append, as a document does for the nodes it builds); clearing frees only its
// own (the address sanitizer build sees a wrong or missing free).
TEST(vornArray, AppendedCellsStayTheCallersAndMixWithOwnCells) {
    int a = 1, b = 2, c = 3, d = 4;
    vornArray kept[2];
    {
        vornArray list;
        list.append(&a, &kept[0]);  // the first element sits in the list itself
        list.append(&b, &kept[0]);
        list.push_back(&c);
        list.append(&d, &kept[1]);
        EXPECT_EQ(list.length(), 4);
        EXPECT_EQ(list.at(0), &a);
        EXPECT_EQ(list.at(1), &b);
        EXPECT_EQ(list.at(2), &c);
        EXPECT_EQ(list.at(3), &d);
        // The first cell holds a inside the list, and the cell after it is the one the caller
        // passed when appending b.
        EXPECT_EQ(list.nextCell(), &kept[0]);
        list.clear();
        EXPECT_EQ(list.length(), 0);
        list.append(&a, &kept[0]);
        list.push_back(&b);
        EXPECT_EQ(list.at(1), &b);
    }                                  // destroyed with an allocated cell in it
    EXPECT_EQ(kept[1].element(), &d);  // the caller's cells are left alone
}

TEST(vornKeyValueArray, UpdateKeepsPositionAndAddAppends) {
    vornKeyValueArray attributes;
    vornQuickString k1("id"), k2("name"), k3("type"), v1("1"), v2("Ann"), v3("x"), changed("7");
    attributes.updateOrAddKeyValuePair(k1, v1);
    attributes.updateOrAddKeyValuePair(k2, v2);
    // Updating a key that is already present returns the existing pair at position 0 and adds
    // nothing.
    vornKeyValuePair* updated = attributes.updateOrAddKeyValuePair(k1, changed);
    EXPECT_EQ(updated, attributes.at(0));
    EXPECT_STREQ(attributes.at(0)->value.c_str(), "7");
    // A new key goes at the end, so "type" lands at index 2 and index 3 stays empty.
    attributes.updateOrAddKeyValuePair(k3, v3);
    EXPECT_EQ(attributes.at(2)->key.AsString(), "type");
    EXPECT_EQ(attributes.at(3), nullptr);
    EXPECT_EQ(attributes.find(vornQuickString("name")), attributes.at(1));
    EXPECT_EQ(attributes.find(vornQuickString("missing")), nullptr);
}

// replaceAll returns the text with every match replaced, and unchanged when nothing matches.
TEST(replaceAll, ReplacesEveryOccurrenceOnce) {
    std::string plain = "no quotes here";
    EXPECT_EQ(replaceAll(plain, "\"", "&quot;"), "no quotes here");
    std::string quoted = "say \"hi\" now";
    EXPECT_EQ(replaceAll(quoted, "\"", "&quot;"), "say &quot;hi&quot; now");
    std::string grows = "aa";
    EXPECT_EQ(replaceAll(grows, "a", "aa"), "aaaa");  // resumes after the inserted text
}
