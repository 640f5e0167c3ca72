// client::window_test: the browser side of the window test page
// ("http://tests/window"), which moves, sizes, minimizes, maximizes and
// restores the window that shows it:
//   "WindowTest.Position:x,y,width,height"  place and size (four integers)
//   "WindowTest.Minimize", "WindowTest.Maximize", "WindowTest.Restore"
// Every query from the page is answered with success and an empty text, also
// when it asked for nothing that could be done.
//
// CreateMessageHandlers adds one new handler to the set; the set's owner owns
// it. The handler owns its window runner (WindowTestRunnerMac). The router
// calls it on the engine's UI thread, which is the main thread here.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/engine/CefMessageRouter.h"

namespace client {
namespace window_test {

void CreateMessageHandlers(std::set<CefMessageRouterBrowserSide::Handler*>& handlers);

// Reads the integers of a position message's argument text: each optionally
// preceded by white space and followed by one optional ","; reading stops at
// the first text that is not an integer. Values outside an int's range are
// clamped to it. Stops after `limit` numbers.
std::vector<int> ReadPositionNumbers(const std::string& text, size_t limit);

}  // namespace window_test
}  // namespace client
