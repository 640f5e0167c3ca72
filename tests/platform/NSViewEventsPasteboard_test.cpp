// The windowing layer's view hierarchy and coordinate conversions, event
// dispatch through local monitors, lazily provided pasteboard data, the
// notification centre and the first responder.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/NSEvent.h"
#include "platform/ui/NSNotificationCenter.h"
#include "platform/ui/NSPasteboard.h"
#include "platform/ui/NSView.h"
#include "platform/ui/NSWindow.h"
#include "platform/ui/UTType.h"

namespace {

// A titled, resizable, buffered window that is not deferred, with its frame given in screen
// coordinates.
std::shared_ptr<NSWindow> Window(double x, double y, double width, double height) {
    return NSWindow::create(NSMakeRect(x, y, width, height),
                            NSWindowStyleMaskTitled | NSWindowStyleMaskResizable, NSBackingStoreBuffered,
                            false);
}

// Conversions add or subtract each origin along the way. Window point (20,30) minus outer's
// (10,20) and inner's (5,6) gives (5,4). Inner's (1,1) plus (5,6) gives (6,7) in outer. The window
// origin (100,50) plus (20,30) gives the screen point (120,80).
TEST(NSViewHierarchy, ConversionsThroughNestedViewsWindowScreenAndBacking) {
    auto window = Window(100, 50, 400, 300);
    auto outer = std::make_shared<NSView>(NSMakeRect(10, 20, 200, 100));
    auto inner = std::make_shared<NSView>(NSMakeRect(5, 6, 50, 40));
    window->contentView()->addSubview(outer);
    outer->addSubview(inner);
    EXPECT_EQ(inner->window(), window.get());
    EXPECT_EQ(inner->superview(), outer.get());

    const NSPoint inView = inner->convertPointFromView(NSMakePoint(20, 30), nullptr);
    EXPECT_EQ(inView.x, 5);
    EXPECT_EQ(inView.y, 4);
    const NSPoint back = inner->convertPointToView(inView, nullptr);
    EXPECT_EQ(back.x, 20);
    EXPECT_EQ(back.y, 30);
    const NSPoint toOuter = inner->convertPointToView(NSMakePoint(1, 1), outer.get());
    EXPECT_EQ(toOuter.x, 6);
    EXPECT_EQ(toOuter.y, 7);

    const NSRect screen = window->convertRectToScreen(NSMakeRect(20, 30, 0, 0));
    EXPECT_EQ(screen.origin.x, 120);
    EXPECT_EQ(screen.origin.y, 80);
    EXPECT_EQ(window->convertPointFromScreen(NSMakePoint(120, 80)).y, 30);

    EXPECT_EQ(inner->convertPointToBacking(NSMakePoint(3, 4)).x, 3);
    // At scale 2, a height of 4 becomes 8 in backing pixels, and the backing y of 8 halves to 4.
    window->setBackingScaleFactor(2);
    EXPECT_EQ(inner->convertRectToBacking(NSMakeRect(1, 2, 3, 4)).size.height, 8);
    EXPECT_EQ(inner->convertPointFromBacking(NSMakePoint(6, 8)).y, 4);

    // Out of the hierarchy: no window, scale 1.
    inner->removeFromSuperview();
    EXPECT_EQ(inner->window(), nullptr);
    EXPECT_TRUE(outer->subviews().empty());
    EXPECT_EQ(inner->convertPointToBacking(NSMakePoint(3, 4)).x, 3);
}

// The window frame includes the title bar, so a frame that is 200 plus kTitleBarHeight tall leaves
// 200 for the content. The sizable view follows to 500 by 200 through exactly one setFrame. The
// view with no mask is never called and keeps its width of 10.
TEST(NSViewHierarchy, SizableSubviewsFollowTheirSuperviewThroughSetFrame) {
    class Counting : public NSView {
    public:
        using NSView::NSView;
        void setFrame(const NSRect& frame) override {
            ++count;
            NSView::setFrame(frame);
        }
        int count = 0;
    };
    auto window = Window(0, 0, 400, 300);
    auto sizable = std::make_shared<Counting>(NSMakeRect(0, 0, 400, 300));
    sizable->setAutoresizingMask(NSViewWidthSizable | NSViewHeightSizable);
    auto fixed = std::make_shared<Counting>(NSMakeRect(0, 0, 10, 10));
    window->contentView()->addSubview(sizable);
    window->contentView()->addSubview(fixed);
    window->setFrame(NSMakeRect(0, 0, 500, 200 + NSWindow::kTitleBarHeight), false);
    EXPECT_EQ(sizable->frame().size.width, 500);
    EXPECT_EQ(sizable->frame().size.height, 200);
    EXPECT_EQ(sizable->count, 1);
    EXPECT_EQ(fixed->count, 0);
    EXPECT_EQ(fixed->frame().size.width, 10);
}

// Responders are scripted to accept or refuse. Acceptance is checked before the current responder
// is asked to resign, so the refusal by b adds nothing to a's log. That gives a the log become,
// resign (refused), resign, and gives b one become.
TEST(NSViewHierarchy, FirstResponderAsksBothViews) {
    class Responder : public NSView {
    public:
        using NSView::NSView;
        bool acceptsFirstResponder() override { return accepts; }
        bool becomeFirstResponder() override {
            log += "become ";
            return true;
        }
        bool resignFirstResponder() override {
            log += "resign ";
            return resigns;
        }
        bool accepts = true;
        bool resigns = true;
        std::string log;
    };
    auto window = Window(0, 0, 100, 100);
    auto a = std::make_shared<Responder>(NSMakeRect(0, 0, 10, 10));
    auto b = std::make_shared<Responder>(NSMakeRect(0, 0, 10, 10));
    EXPECT_TRUE(window->makeFirstResponder(a));
    EXPECT_EQ(window->firstResponder(), a);
    b->accepts = false;
    EXPECT_FALSE(window->makeFirstResponder(b));
    a->resigns = false;
    b->accepts = true;
    EXPECT_FALSE(window->makeFirstResponder(b));
    EXPECT_EQ(window->firstResponder(), a);
    a->resigns = true;
    EXPECT_TRUE(window->makeFirstResponder(b));
    EXPECT_EQ(a->log, "become resign resign ");
    EXPECT_EQ(b->log, "become ");
    // With the test's reference gone, the window reports no first responder, so the window does
    // not keep b alive.
    b.reset();
    EXPECT_EQ(window->firstResponder(), nullptr);
}

// The scroll monitor passes its event on, so it is delivered. The key monitor returns nullptr,
// which swallows the key, so "key delivered" never appears.
TEST(NSEventMonitors, MonitorsSeeTheirTypesFirstAndMaySwallow) {
    std::vector<std::string> seen;
    auto scroll = NSEvent::addLocalMonitorForEventsMatchingMask(NSEventMaskScrollWheel, [&](NSEvent* e) {
        seen.push_back("scroll monitor");
        return e;
    });
    auto keys = NSEvent::addLocalMonitorForEventsMatchingMask(NSEventMaskFromType(NSEventTypeKeyDown),
                                                              [&](NSEvent*) -> NSEvent* {
                                                                  seen.push_back("key monitor");
                                                                  return nullptr;
                                                              });
    NSEvent wheel;
    wheel.type = NSEventTypeScrollWheel;
    NSEvent::dispatch(wheel, [&](NSEvent& e) {
        // currentEvent points at the event only while it is being delivered; afterwards it is
        // null.
        EXPECT_EQ(NSEvent::currentEvent(), &e);
        seen.push_back("delivered");
    });
    NSEvent key;
    key.type = NSEventTypeKeyDown;
    NSEvent::dispatch(key, [&](NSEvent&) { seen.push_back("key delivered"); });
    EXPECT_EQ(seen, (std::vector<std::string>{"scroll monitor", "delivered", "key monitor"}));
    EXPECT_EQ(NSEvent::currentEvent(), nullptr);

    // A monitor that removes itself while it runs.
    std::shared_ptr<NSEventMonitor> self;
    int runs = 0;
    // The monitor removes itself during its own run, so the second dispatch no longer reaches it
    // and runs stays at 1. Removing a monitor twice does no harm.
    self = NSEvent::addLocalMonitorForEventsMatchingMask(NSEventMaskScrollWheel, [&](NSEvent* e) {
        ++runs;
        NSEvent::removeMonitor(self);
        return e;
    });
    NSEvent::dispatch(wheel, nullptr);
    NSEvent::dispatch(wheel, nullptr);
    EXPECT_EQ(runs, 1);
    NSEvent::removeMonitor(scroll);
    NSEvent::removeMonitor(keys);
    NSEvent::removeMonitor(keys);
    EXPECT_EQ(NSEvent::localMonitorCount(), 0u);
}

TEST(NSEventTouches, TouchesMatchByPhaseAndView) {
    NSView view(NSMakeRect(0, 0, 1, 1));
    NSView other(NSMakeRect(0, 0, 1, 1));
    NSEvent event;
    event.touches = {NSTouch{1, NSTouchPhaseBegan, {}, &view}, NSTouch{2, NSTouchPhaseMoved, {}, nullptr},
                     NSTouch{3, NSTouchPhaseBegan, {}, &other}, NSTouch{4, NSTouchPhaseEnded, {}, &view}};
    // Only touch 1 both began and belongs to this view; with a null view and any phase, all four
    // touches match.
    const auto began = event.touchesMatchingPhase(NSTouchPhaseBegan, &view);
    ASSERT_EQ(began.size(), 1u);
    EXPECT_EQ(began[0].identity, 1u);
    EXPECT_EQ(event.touchesMatchingPhase(NSTouchPhaseTouching, &view).size(), 2u);
    EXPECT_EQ(event.touchesMatchingPhase(NSTouchPhaseAny, nullptr).size(), 4u);
    // Touches with different identities must hash differently.
    EXPECT_NE((NSTouch{1, NSTouchPhaseBegan, {}, nullptr}.identityHash()), (NSTouch{2, NSTouchPhaseBegan, {}, nullptr}.identityHash()));
}

// Records each type it is asked for, in order. It supplies data only for "text", so "silent" stays
// without data.
class Provider : public NSPasteboardOwner {
public:
    void pasteboardProvideDataForType(NSPasteboard* sender, const NSPasteboardType& type) override {
        asked.push_back(type);
        if (type == "text") sender->setString("hello", type);
    }
    std::vector<std::string> asked;
};

// Declaring types asks the owner for nothing. addTypes keeps the same change count, and data set
// directly for "list" never reaches the owner. "text" is asked for once although it is read twice,
// because the provided string is stored. "silent" is asked for but stays unfound.
TEST(NSPasteboardData, DeclaredTypesAreProvidedOnceWhenAsked) {
    NSPasteboard* board = NSPasteboard::pasteboardWithName("test lazy");
    EXPECT_EQ(NSPasteboard::pasteboardWithName("test lazy"), board);
    Provider provider;
    const long change = board->declareTypes({"text", "silent"}, &provider);
    EXPECT_EQ(board->addTypes({"list"}, &provider), change);
    EXPECT_TRUE(board->setPropertyList({"a", "b"}, "list"));
    // A type that was never declared cannot take data.
    EXPECT_FALSE(board->setString("x", "undeclared"));
    EXPECT_TRUE(provider.asked.empty());

    EXPECT_EQ(board->stringForType("text"), "hello");
    EXPECT_EQ(board->stringForType("text"), "hello");
    bool found = true;
    EXPECT_EQ(board->dataForType("silent", &found), "");
    EXPECT_FALSE(found);
    EXPECT_EQ(board->propertyListForType("list"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(provider.asked, (std::vector<std::string>{"text", "silent"}));

    // A new declaration forgets the old types; a cleared owner is not asked.
    EXPECT_GT(board->declareTypes({"text"}, &provider), change);
    board->clearOwner(&provider);
    EXPECT_EQ(board->dataForType("text", &found), "");
    EXPECT_FALSE(found);
    EXPECT_EQ(board->types(), std::vector<std::string>{"text"});
}

TEST(NSNotifications, ObserversByNameAndObject) {
    NSNotificationCenter* center = NSNotificationCenter::defaultCenter();
    int a = 0, b = 0, any = 0;
    int objectA = 0, objectB = 0;
    // Observers match by name, and by object unless the object is null. The first post reaches a
    // and any, and any removes b. The second post then reaches only any, and the name "other"
    // reaches no one, leaving a at 1, b at 0 and any at 2.
    center->addObserver(&a, "changed", &objectA, [&](const void*) { ++a; });
    center->addObserver(&b, "changed", &objectB, [&](const void*) { ++b; });
    center->addObserver(&any, "changed", nullptr, [&](const void*) {
        ++any;
        center->removeObserver(&b);  // removed during a post: not called afterwards
    });
    center->postNotification("changed", &objectA);
    center->postNotification("changed", &objectB);
    center->postNotification("other", &objectA);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(any, 2);
    // Removing with a name ends only that observation; removing without one ends them all.
    center->removeObserver(&a, "changed");
    center->removeObserver(&any);
    EXPECT_EQ(center->observationCount(&a), 0u);
    EXPECT_EQ(center->observationCount(&any), 0u);
}

TEST(UTTypeIdentifiers, KnownAndDynamicTypes) {
    // MIME lookup ignores case. An unknown type gets a dyn.mime. identifier built from the type
    // itself, and an empty type gives an empty identifier.
    EXPECT_EQ(UTTypePreferredIdentifierForMIMEType("image/png"), "public.png");
    EXPECT_EQ(UTTypePreferredIdentifierForMIMEType("Text/HTML"), "public.html");
    EXPECT_EQ(UTTypePreferredIdentifierForMIMEType("application/x-odd"), "dyn.mime.application/x-odd");
    EXPECT_EQ(UTTypePreferredIdentifierForMIMEType(""), "");
}

}  // namespace
