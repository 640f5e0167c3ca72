// client::drm_test: the browser side of the DRM test page ("http://tests/drm").
// The page sends {"widevine_cdm_path": folder} and the handler asks the engine
// to register the Widevine content decryption module found there; the query
// is answered once the engine reports the registration's outcome.
//
// CreateMessageHandlers adds one new handler to the set; the set's owner owns
// it. The handler keeps no state; a pending registration is carried by its
// callback object. The router calls the handler on the engine's UI thread.
#pragma once

#include <set>

#include "platform/engine/CefMessageRouter.h"

namespace client {
namespace drm_test {

void CreateMessageHandlers(std::set<CefMessageRouterBrowserSide::Handler*>& handlers);

}  // namespace drm_test
}  // namespace client
