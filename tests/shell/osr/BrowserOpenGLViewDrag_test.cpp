// The OpenGL view as drag source (pasteboard filled lazily from the engine's
// drag data, promised files, the end of the drag) and as drop target (the
// system pasteboard turned into engine drag data), its background painting
// and its accessibility element.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "OsrWindowFixture.h"
#include "platform/engine/CefParser.h"
#include "platform/engine/CefStreamWriter.h"
#include "platform/engine/CefValues.h"
#include "platform/ui/NSAccessibility.h"
#include "platform/ui/NSDragging.h"
#include "platform/ui/NSPasteboard.h"

namespace {

using osr_test::OsrWindowTest;

// Makes a fresh directory with mkdtemp and removes it with its contents on destruction. If mkdtemp
// fails, path_ stays empty, removal is skipped, and the tests that need the folder assert a
// non-empty path.
class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/qln_osr_dragXXXXXX";
        const char* made = mkdtemp(pattern);
        path_ = made ? made : "";
    }
    ~TempFolder() {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string& path() const { return path_; }
    // Creates or truncates the file and returns its full path; write errors are not reported.
    std::string Write(const std::string& name, const std::string& bytes) const {
        const std::string file = path_ + "/" + name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

private:
    std::string path_;
};

// Returns the file's bytes unchanged; a file that cannot be opened yields an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Carries a link URL and a title but no file contents, so no file is promised for it.
CefRefPtr<CefDragData> LinkDrag() {
    CefRefPtr<CefDragData> data = CefDragData::Create();
    data->SetLinkURL("https://example.com/market");
    data->SetLinkTitle("Market");
    return data;
}

// The name is used as given, so a path-like name such as "../escape.txt" reaches the view
// unchanged.
CefRefPtr<CefDragData> FileDrag(const std::string& name, const std::string& bytes) {
    CefRefPtr<CefDragData> data = CefDragData::Create();
    data->SetFileContents(name, bytes);
    return data;
}

class BrowserOpenGLViewDragSource : public OsrWindowTest {};

TEST_F(BrowserOpenGLViewDragSource, LinkDragDeclaresTypesAndProducesDataOnlyWhenAsked) {
    Create();
    // Counted before the drag so the check can expect exactly one new drag session.
    const int drags = NSDragCount();
    ASSERT_TRUE(
        view_->startDragging(LinkDrag(), NSDragOperationCopy | NSDragOperationLink, NSMakePoint(30, 40)));
    NSPasteboard* pasteboard = NSPasteboard::pasteboardWithName(NSDragPboard);
    // The dummy type comes first, followed by the URL and its name, all declared before any data
    // exists.
    EXPECT_EQ(pasteboard->types(),
              (std::vector<std::string>{"org.CEF.drag-dummy-type", NSURLPboardType, "public.url-name"}));
    // Taken after the drag starts: the unchanged count checked next shows that declaring the types
    // asked for no data.
    const int asked = pasteboard->provideRequestCount();
    EXPECT_EQ(NSDragCount(), drags + 1);
    const NSDragRecord& drag = NSLastDrag();
    EXPECT_EQ(drag.pasteboard, pasteboard);
    EXPECT_EQ(drag.source, view_.get());
    EXPECT_TRUE(drag.slideBack);
    EXPECT_EQ(drag.event.type, NSEventTypeLeftMouseDragged);
    EXPECT_EQ(drag.event.modifierFlags, 64u);
    EXPECT_EQ(drag.event.clickCount, 1);
    EXPECT_EQ(drag.event.windowNumber, window_->windowNumber());
    EXPECT_EQ(drag.at.x, 30);
    EXPECT_EQ(drag.at.y, 40);

    // Nothing is produced until a receiver asks.
    EXPECT_EQ(pasteboard->provideRequestCount(), asked);
    EXPECT_EQ(pasteboard->stringForType(NSURLPboardType), "https://example.com/market");
    EXPECT_EQ(pasteboard->stringForType("public.url-name"), "Market");
    bool found = false;
    EXPECT_EQ(pasteboard->dataForType("org.CEF.drag-dummy-type", &found), "");
    EXPECT_TRUE(found);
    // Each of the three reads above triggers one provide request, so the data is built only when a
    // receiver asks for it.
    EXPECT_EQ(pasteboard->provideRequestCount(), asked + 3);
    // The mask for drops outside the application is the mask that was passed to startDragging.
    EXPECT_EQ(view_->sourceOperationMaskForDraggingContext(NSDraggingContextOutsideApplication),
              NSDragOperationCopy | NSDragOperationLink);
}

TEST_F(BrowserOpenGLViewDragSource, FileDragPromisesAFileOfItsMimeType) {
    Create();
    CefRefPtr<CefDragData> data = FileDrag("chart.png", std::string("\x89PNG\r\n", 6));
    data->SetFragmentText("some text");
    view_->startDragging(data, NSDragOperationCopy, NSMakePoint(1, 1));
    NSPasteboard* pasteboard = NSPasteboard::pasteboardWithName(NSDragPboard);
    // The UTI comes from the file name's extension. The promise type lists that UTI, and the
    // file's bytes and the fragment text are also offered directly under their own types.
    EXPECT_EQ(view_->fileUTI(), "public.png");
    EXPECT_EQ(pasteboard->types(),
              (std::vector<std::string>{"org.CEF.drag-dummy-type", NSFilesPromisePboardType, "public.png",
                                        NSStringPboardType}));
    EXPECT_EQ(pasteboard->propertyListForType(NSFilesPromisePboardType),
              std::vector<std::string>{"public.png"});
    EXPECT_EQ(pasteboard->dataForType("public.png"), std::string("\x89PNG\r\n", 6));
    EXPECT_EQ(pasteboard->stringForType(NSStringPboardType), "some text");
}

TEST_F(BrowserOpenGLViewDragSource, FileNameWithoutDotLooksUpTheWholeName) {
    Create();
    // A name without a dot is looked up whole, so "png" maps to public.png.
    view_->startDragging(FileDrag("png", "x"), NSDragOperationCopy, NSMakePoint(1, 1));
    EXPECT_EQ(view_->fileUTI(), "public.png");
    // An unknown extension promises nothing.
    view_->startDragging(FileDrag("notes.nosuchtype", "x"), NSDragOperationCopy, NSMakePoint(1, 1));
    // An unknown extension leaves the UTI empty and declares no promise type.
    EXPECT_EQ(view_->fileUTI(), "");
    EXPECT_FALSE(NSPasteboard::pasteboardWithName(NSDragPboard)->hasType(NSFilesPromisePboardType));
}

TEST_F(BrowserOpenGLViewDragSource, PromisedFileIsWrittenIntoTheDestination) {
    Create();
    TempFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string bytes(70000, 'q');
    view_->startDragging(FileDrag("odds.csv", bytes), NSDragOperationCopy, NSMakePoint(1, 1));
    // The destination is given as a file URL. The result is the full path of the written file,
    // which keeps the dragged name inside the folder.
    const std::vector<std::string> names =
        view_->namesOfPromisedFilesDroppedAtDestination("file://" + folder.path());
    ASSERT_EQ(names, std::vector<std::string>{folder.path() + "/odds.csv"});
    // All 70000 bytes must arrive unchanged.
    EXPECT_EQ(ReadFile(names[0]), bytes);
}

TEST_F(BrowserOpenGLViewDragSource, PromisedFileFailuresAnswerNoNames) {
    Create();
    TempFolder folder;
    // Not a file URL.
    view_->startDragging(FileDrag("a.txt", "abc"), NSDragOperationCopy, NSMakePoint(1, 1));
    // A scheme other than file gives no names.
    EXPECT_TRUE(view_->namesOfPromisedFilesDroppedAtDestination("https://" + folder.path()).empty());
    // A name from the page that would leave the destination.
    for (const char* name : {"../escape.txt", "sub/dir.txt", "..", "."}) {
        view_->startDragging(FileDrag(name, "abc"), NSDragOperationCopy, NSMakePoint(1, 1));
        EXPECT_TRUE(view_->namesOfPromisedFilesDroppedAtDestination("file://" + folder.path()).empty())
            << name;
    }
    struct stat info;
    // stat shows that nothing was created beside the folder.
    EXPECT_NE(stat((folder.path() + "/../escape.txt").c_str(), &info), 0);
    // No file contents.
    view_->startDragging(LinkDrag(), NSDragOperationCopy, NSMakePoint(1, 1));
    // A drag without file contents has nothing to write.
    EXPECT_TRUE(view_->namesOfPromisedFilesDroppedAtDestination("file://" + folder.path()).empty());
    // A folder that cannot be written to.
    view_->startDragging(FileDrag("a.txt", "abc"), NSDragOperationCopy, NSMakePoint(1, 1));
    // A folder that does not exist gives no names.
    EXPECT_TRUE(view_->namesOfPromisedFilesDroppedAtDestination("file:///nonexistent-folder-qln").empty());
    // A short write: the device is full.
    if (access("/dev/full", W_OK) == 0) {
        view_->startDragging(FileDrag("full", std::string(200000, 'z')), NSDragOperationCopy,
                             NSMakePoint(1, 1));
        EXPECT_TRUE(view_->namesOfPromisedFilesDroppedAtDestination("file:///dev").empty());
    }
    // After the drag has ended there is nothing to write.
    view_->startDragging(FileDrag("late.txt", "abc"), NSDragOperationCopy, NSMakePoint(1, 1));
    // Ending the drag clears its data, so a promise asked for afterwards writes nothing.
    view_->draggedImageEndedAt(NSMakePoint(0, 0), NSDragOperationNone);
    EXPECT_TRUE(view_->namesOfPromisedFilesDroppedAtDestination("file://" + folder.path()).empty());
}

TEST_F(BrowserOpenGLViewDragSource, EndOfTheDragTellsTheEngineWhereAndHow) {
    Create();
    view_->startDragging(LinkDrag(), NSDragOperationEvery, NSMakePoint(1, 1));
    // The content area's bottom-left corner is at screen (100, 100); screen
    // (150, 380) is view (50, 20) from the top.
    view_->draggedImageEndedAt(NSMakePoint(150, 380), NSDragOperationCopy | NSDragOperationMove);
    // Copy and Move together are reported as 1, while Move alone is reported as 16, so only one
    // operation is passed on. The system end call follows, and the drag data and allowed
    // operations are then cleared.
    EXPECT_EQ(Calls(),
              (std::vector<std::string>{"DragSourceEndedAt(50, 20, 1)", "DragSourceSystemDragEnded()"}));
    EXPECT_FALSE(view_->currentDragData());
    EXPECT_EQ(view_->currentAllowedOps(), NSDragOperationNone);

    ClearCalls();
    view_->startDragging(LinkDrag(), NSDragOperationEvery, NSMakePoint(1, 1));
    view_->draggedImageEndedAt(NSMakePoint(150, 380), NSDragOperationMove);
    EXPECT_EQ(CallsNamed("DragSourceEndedAt"), std::vector<std::string>{"DragSourceEndedAt(50, 20, 16)"});
}

class BrowserOpenGLViewDropTarget : public OsrWindowTest {};

TEST_F(BrowserOpenGLViewDropTarget, SystemDragBecomesEngineDragData) {
    Create(2.0);
    TempFolder folder;
    const std::string existing = folder.Write("bets.csv", "1,2");
    NSPasteboard* pasteboard = NSPasteboard::pasteboardWithName("test drop");
    // The pasteboard holds text and two file names, one that exists and one that does not.
    pasteboard->declareTypes({NSStringPboardType, NSFilenamesPboardType}, nullptr);
    pasteboard->setString("dropped text", NSStringPboardType);
    pasteboard->setPropertyList({existing, folder.path() + "/missing.csv"}, NSFilenamesPboardType);
    // With the shift flag current, the engine calls carry modifiers=2.
    NSEvent::setCurrentModifierFlags(NSEventModifierFlagShift);

    // The location is given from the bottom, kHeight - 40, and reaches the engine as y=40 from the
    // top.
    NSDraggingInfo info{NSMakePoint(30, kHeight - 40), NSDragOperationCopy | NSDragOperationMove, pasteboard,
                        nullptr};
    // Entering sends both an enter and an over call with the same point and the full mask of 17.
    // The view reports Copy until the engine answers.
    EXPECT_EQ(view_->draggingEntered(info), NSDragOperationCopy);
    const std::string at = "{x=30, y=40, modifiers=2}";
    EXPECT_EQ(Calls(), (std::vector<std::string>{"DragTargetDragEnter(" + at + ", 17)",
                                                 "DragTargetDragOver(" + at + ", 17)"}));
    CefRefPtr<CefDragData> data = CefEngineDriver::LastDragEnterData(browser_);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->GetFragmentText().ToString(), "dropped text");
    std::vector<CefString> paths;
    ASSERT_TRUE(data->GetFilePaths(paths));
    // Only the path that exists on disk reaches the engine's drag data.
    EXPECT_EQ(paths, std::vector<CefString>{existing});

    // The engine's answer becomes the operation shown while over the view.
    ClearCalls();
    // The operation the engine sets through UpdateDragCursor is what draggingUpdated returns.
    browser_window_->UpdateDragCursor(browser_, DRAG_OPERATION_MOVE);
    info.draggingLocation = NSMakePoint(31, kHeight - 41);
    EXPECT_EQ(view_->draggingUpdated(info), NSDragOperationMove);
    EXPECT_TRUE(view_->prepareForDragOperation(info));
    EXPECT_TRUE(view_->performDragOperation(info));
    view_->draggingExited(info);
    const std::string over = "{x=31, y=41, modifiers=2}";
    // prepareForDragOperation makes no engine call; the drop uses the last point sent, and leaving
    // sends DragTargetDragLeave.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"DragTargetDragOver(" + over + ", 17)",
                                                 "DragTargetDrop(" + over + ")", "DragTargetDragLeave()"}));
}

TEST_F(BrowserOpenGLViewDropTarget, OwnDragDroppedBackIsACopyWithoutFileContents) {
    Create();
    CefRefPtr<CefDragData> own = FileDrag("a.txt", "contents");
    own->SetFragmentText("own text");
    view_->startDragging(own, NSDragOperationCopy, NSMakePoint(1, 1));
    // Naming view_ as the source marks this as the view's own drag coming back to it.
    NSDraggingInfo info{NSMakePoint(5, 5), NSDragOperationCopy,
                        NSPasteboard::pasteboardWithName(NSDragPboard), view_.get()};
    view_->draggingEntered(info);
    CefRefPtr<CefDragData> entered = CefEngineDriver::LastDragEnterData(browser_);
    ASSERT_TRUE(entered);
    // The engine gets a new drag data object that keeps the text but has no file contents, while
    // the original still holds its 8 bytes.
    EXPECT_NE(entered.get(), own.get());
    EXPECT_EQ(entered->GetFragmentText().ToString(), "own text");
    EXPECT_EQ(entered->GetFileContents(nullptr), 0u);
    EXPECT_EQ(own->GetFileContents(nullptr), 8u);
}

TEST_F(BrowserOpenGLViewDropTarget, WithoutABrowserNothingIsAccepted) {
    // Passing false creates the view without a browser. Every target method then refuses the drag,
    // and ending a drag returns without an engine call.
    Create(1.0, false);
    NSDraggingInfo info{NSMakePoint(5, 5), NSDragOperationCopy, nullptr, nullptr};
    EXPECT_EQ(view_->draggingEntered(info), NSDragOperationNone);
    EXPECT_EQ(view_->draggingUpdated(info), NSDragOperationNone);
    EXPECT_FALSE(view_->performDragOperation(info));
    view_->draggingExited(info);
    view_->draggedImageEndedAt(NSMakePoint(0, 0), NSDragOperationCopy);
}

// ---- background and registration ---------------------------------------------------

TEST_F(OsrWindowTest, ViewRegistersItsDraggedTypesAndTracking) {
    Create();
    // The view registers the dummy type together with text and file-name types, in this order.
    EXPECT_EQ(view_->registeredDraggedTypes(),
              (std::vector<std::string>{"org.CEF.drag-dummy-type", NSStringPboardType, NSFilenamesPboardType,
                                        NSPasteboardTypeString}));
    EXPECT_EQ(view_->trackingArea().options, 578u);
    EXPECT_EQ(view_->pixelFormat(), (std::vector<NSOpenGLPixelFormatAttribute>{5, 12, 32, 0}));
    EXPECT_EQ(view_->autoresizingMask(), 18u);
    // The view is placed directly in the window's content view.
    EXPECT_EQ(view_->superview(), window_->contentView().get());
}

TEST_F(OsrWindowTest, LiveResizeFillsTheBackgroundAndAsksForARepaint) {
    Create();
    // Outside a live resize, drawing fills no background and makes no engine call.
    view_->drawRect(NSMakeRect(0, 0, 10, 10));
    EXPECT_EQ(view_->lastBackgroundFill().count, 0);
    EXPECT_TRUE(Calls().empty());

    view_->setInLiveResize(true);
    // During a live resize, the dirty rect is filled with an opaque color and the engine is asked
    // to repaint the view.
    view_->drawRect(NSMakeRect(1, 2, 30, 40));
    EXPECT_EQ(view_->lastBackgroundFill().count, 1);
    EXPECT_TRUE(NSEqualRects(view_->lastBackgroundFill().rect, NSMakeRect(1, 2, 30, 40)));
    EXPECT_EQ(view_->lastBackgroundFill().color.alpha, 1.0);
    EXPECT_EQ(Calls(), std::vector<std::string>{"Invalidate(PET_VIEW)"});
}

TEST_F(OsrWindowTest, WithoutABrowserTheBackgroundIsFilled) {
    Create(1.0, false);
    // Without a browser, the background is filled even outside a live resize.
    view_->drawRect(NSMakeRect(0, 0, 5, 5));
    EXPECT_EQ(view_->lastBackgroundFill().count, 1);
}

// ---- accessibility ---------------------------------------------------------------

CefRefPtr<CefValue> DragTreeEvent() {
    // The root node, id 1, carries a name, a description and a value, and has one child: a button
    // with id 2.
    const char* json =
        "{\"ax_tree_id\":\"t1\",\"updates\":[{\"has_tree_data\":true,\"tree_data\":{},\"root_id\":1,"
        "\"nodes\":[{\"id\":1,\"role\":\"rootWebArea\",\"attributes\":{\"name\":\"Ladder\","
        "\"description\":\"Page description\",\"value\":\"page value\"},\"child_ids\":[2]},"
        "{\"id\":2,\"role\":\"button\",\"attributes\":{\"name\":\"Back\"}}]}]}";
    return CefParseJSON(json, JSON_PARSER_RFC);
}

TEST_F(OsrWindowTest, AccessibilityElementCarriesThePageTree) {
    Create();
    // Before any tree arrives, the view is ignored, has no children and has no focused element.
    EXPECT_TRUE(view_->accessibilityIsIgnored());
    EXPECT_TRUE(view_->accessibilityAttributeValue(NSAccessibilityChildrenAttribute).isNothing() ||
                view_->accessibilityAttributeValue(NSAccessibilityChildrenAttribute).elements.empty());
    EXPECT_EQ(view_->accessibilityFocusedUIElement(), nullptr);

    NSAccessibilityClearPostedNotifications();
    // The first tree creates the helper, stops the view from being ignored and posts a
    // value-changed notification on the view.
    browser_window_->UpdateAccessibilityTree(DragTreeEvent());
    ASSERT_TRUE(view_->accessibilityHelper());
    EXPECT_FALSE(view_->accessibilityIsIgnored());
    const auto posted = NSAccessibilityPostedNotifications();
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.back().element, static_cast<const void*>(view_.get()));
    EXPECT_EQ(posted.back().name, NSAccessibilityValueChangedNotification);

    // The view reports the group role, and its value comes from the root node's value attribute.
    EXPECT_EQ(view_->accessibilityAttributeValue(NSAccessibilityRoleAttribute).string,
              NSAccessibilityGroupRole);
    EXPECT_EQ(view_->accessibilityAttributeValue(NSAccessibilityValueAttribute).string, "page value");
    EXPECT_EQ(view_->accessibilityAttributeValue(NSAccessibilityRoleDescriptionAttribute).string,
              NSAccessibilityRoleDescription(NSAccessibilityGroupRole, ""));
    const NSAccessibilityValue children =
        view_->accessibilityAttributeValue(NSAccessibilityChildrenAttribute);
    ASSERT_EQ(children.elements.size(), 1u);
    // The single child element reports the view as its parent.
    EXPECT_EQ(children.elements[0]->accessibilityAttributeValue(NSAccessibilityParentAttribute).element,
              static_cast<NSAccessibilityElement*>(view_.get()));

    // Location updates before a tree are ignored; after, they post again.
    NSAccessibilityClearPostedNotifications();
    // Once a tree exists, even an empty location list posts exactly one notification.
    browser_window_->UpdateAccessibilityLocation(CefParseJSON("[]", JSON_PARSER_RFC));
    EXPECT_EQ(NSAccessibilityPostedNotifications().size(), 1u);
}

}  // namespace
