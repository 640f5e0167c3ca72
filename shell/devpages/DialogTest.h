// client::dialog_test: the browser side of the dialogs test page
// ("http://tests/dialogs"). The page asks for one of the engine's file dialogs
// ("DialogTest.FileOpen", "DialogTest.FileOpenMultiple",
// "DialogTest.FileOpenFolder", "DialogTest.FileSave") and gets the chosen paths
// joined by "|" (empty after a cancel).
//
// The handler remembers, between dialogs, the last mode, the last chosen filter
// and the last chosen path, so the next dialog opens where the last one ended.
// CreateMessageHandlers adds one new handler to the set; the set's owner owns
// it. The router calls the handler on the engine's UI thread; the engine
// answers the dialog on the UI thread too.
#pragma once

#include <set>

#include "platform/engine/CefMessageRouter.h"

namespace client {
namespace dialog_test {

void CreateMessageHandlers(std::set<CefMessageRouterBrowserSide::Handler*>& handlers);

}  // namespace dialog_test
}  // namespace client
