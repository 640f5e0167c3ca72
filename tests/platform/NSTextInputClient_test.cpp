// Text input pieces of the windowing layer: attribute runs of marked text,
// UTF-16/UTF-8 conversion, and the input context's default key binding.
#include "platform/ui/NSTextInputClient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds attributes that set only an underline of the given style.
NSTextAttributes Underlined(long style) {
    NSTextAttributes attributes;
    attributes.hasUnderlineStyle = true;
    attributes.underlineStyle = style;
    return attributes;
}

// After these four calls the runs are [0,3) with style 1, [3,7) with style 2, and [7,8) with no
// attributes. Setting style 1 on index 1 matches what is already there, so the first run shows no
// split.
TEST(NSAttributedString, LongestEffectiveRangesFollowTheAttributesSet) {
    NSAttributedString text(u"abcdefgh");
    text.setAttributes(Underlined(1), NSMakeRange(0, 3));
    text.setAttributes(Underlined(2), NSMakeRange(3, 3));
    text.setAttributes(Underlined(2), NSMakeRange(6, 1));  // joins the run before it
    text.setAttributes(Underlined(1), NSMakeRange(1, 1));  // inside the first run: no split seen

    struct Case {
        NSUInteger index;
        NSRange limit;
        long style;
        NSRange expected;
    };
    // For the last case, index 4 lies in the run [3,7). The limit [5,8) cuts that run to 5+2.
    const Case cases[] = {
        {0, NSMakeRange(0, 8), 1, NSMakeRange(0, 3)},
        {4, NSMakeRange(0, 8), 2, NSMakeRange(3, 4)},
        {7, NSMakeRange(0, 8), 0, NSMakeRange(7, 1)},
        {4, NSMakeRange(5, 3), 2, NSMakeRange(5, 2)},  // cut to the limit
    };
    for (const Case& c : cases) {
        NSRange effective;
        // The effective range is the longest run of equal attributes around the index, kept within
        // the limit.
        NSTextAttributes attributes = text.attributesAtIndex(c.index, &effective, c.limit);
        EXPECT_EQ(attributes.underlineStyle, c.style) << c.index;
        EXPECT_EQ(effective, c.expected) << c.index << ": " << effective.location << "+" << effective.length;
    }

    // Ranges past the end are cut; an index past the end has no attributes.
    text.setAttributes(Underlined(3), NSMakeRange(7, 100));
    NSRange effective;
    EXPECT_EQ(text.attributesAtIndex(7, &effective, NSMakeRange(0, 8)).underlineStyle, 3);
    EXPECT_EQ(effective, NSMakeRange(7, 1));
    // Index 8 equals the length, so it has no attributes at all.
    EXPECT_FALSE(text.attributesAtIndex(8, &effective, NSMakeRange(0, 8)).hasUnderlineStyle);
}

TEST(NSTextInputString, ConvertsBetweenUTF16AndUTF8) {
    // By UTF-8's rules these four characters take 1, 2, 3 and 4 bytes. The last one is a surrogate
    // pair in UTF-16.
    EXPECT_EQ(NSStringToUTF8(u"a\u00e9\u65e5\U0001F600"), "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80");
    EXPECT_EQ(NSStringFromUTF8("a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80"), u"a\u00e9\u65e5\U0001F600");
    // Input that cannot be converted becomes the replacement character U+FFFD rather than being
    // dropped.
    EXPECT_EQ(NSStringToUTF8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");  // unpaired surrogate
    EXPECT_EQ(NSStringFromUTF8("\xC3"), u"\xFFFD");                           // cut sequence
    EXPECT_EQ(NSTextInputString::Plain(u"x").string(), u"x");
    EXPECT_TRUE(NSTextInputString::Attributed(NSAttributedString(u"y")).isAttributed());
}

// A client with the least behaviour needed. It records inserted text as UTF-8 along with its
// replacement range, tracks the marked flag and counts unmarks, and every query reports nothing:
// NSNotFound, a zero rect or null.
class RecordingClient : public NSTextInputClient {
public:
    void insertText(const NSTextInputString& text, NSRange replacementRange) override {
        inserted.push_back(NSStringToUTF8(text.string()));
        lastReplacement = replacementRange;
    }
    void doCommandBySelector(const std::string&) override {}
    void setMarkedText(const NSTextInputString&, NSRange, NSRange) override { marked = true; }
    void unmarkText() override {
        marked = false;
        ++unmarks;
    }
    NSRange selectedRange() override { return NSMakeRange(NSNotFound, 0); }
    NSRange markedRange() override { return NSMakeRange(NSNotFound, 0); }
    bool hasMarkedText() override { return marked; }
    std::shared_ptr<NSAttributedString> attributedSubstringForProposedRange(NSRange, NSRange*) override {
        return nullptr;
    }
    std::vector<std::string> validAttributesForMarkedText() override { return {}; }
    NSRect firstRectForCharacterRange(NSRange, NSRange*) override { return NSZeroRect; }
    NSUInteger characterIndexForPoint(NSPoint) override { return NSNotFound; }

    std::vector<std::string> inserted;
    NSRange lastReplacement;
    bool marked = false;
    int unmarks = 0;
};

// Under the default binding a printable key is inserted and handled. Return is not text, and a key
// held with Command is left alone, so both give false.
TEST(NSTextInputContext, DefaultKeyBindingInsertsPrintableTextAndInputMethodsTakeOver) {
    RecordingClient client;
    NSTextInputContext context(&client);
    NSEvent key;
    key.type = NSEventTypeKeyDown;
    key.characters = u"q";
    EXPECT_TRUE(context.handleEvent(key));
    key.characters = u"\r";  // return: not text
    EXPECT_FALSE(context.handleEvent(key));
    key.characters = u"c";
    key.modifierFlags = NSEventModifierFlagCommand;
    EXPECT_FALSE(context.handleEvent(key));
    EXPECT_EQ(client.inserted, std::vector<std::string>{"q"});
    // The default binding passes no replacement range, as NSNotFound with length 0.
    EXPECT_EQ(client.lastReplacement, NSMakeRange(NSNotFound, 0));

    // The input method is set for all contexts and takes every event before the default binding.
    // It is cleared right after use so that later events go back to the default binding.
    NSTextInputContext::setInputMethod([](NSTextInputContext& ctx, const NSEvent&) {
        ctx.client()->setMarkedText(NSTextInputString::Plain(u"k"), NSMakeRange(1, 0),
                                    NSMakeRange(NSNotFound, 0));
        return true;
    });
    EXPECT_TRUE(context.handleEvent(key));
    NSTextInputContext::setInputMethod(nullptr);
    EXPECT_TRUE(client.marked);
    // The test expects the second discard to find no marked text, so the unmark count stays at 1.
    context.discardMarkedText();
    context.discardMarkedText();
    EXPECT_EQ(client.unmarks, 1);

    // The input manager is shared, so its list is cleared first and the one abandoned client
    // checked below is the one added here.
    NSInputManager::currentInputManager()->clearAbandonedClients();
    NSInputManager::currentInputManager()->markedTextAbandoned(&client);
    ASSERT_EQ(NSInputManager::currentInputManager()->abandonedClients().size(), 1u);
    EXPECT_EQ(NSInputManager::currentInputManager()->abandonedClients()[0], &client);
}

}  // namespace
