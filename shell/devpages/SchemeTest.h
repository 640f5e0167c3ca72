// client::scheme_test: the custom scheme "client" that the developer harness
// declares to the engine at start-up (standard and CORS-enabled). The program
// serves nothing under it, so a "client" URL fails in the engine.
//
// Called once, from the application's custom-scheme registration, on the
// thread on which the engine asks for custom schemes.
#pragma once

#include <string>
#include <vector>

#include "platform/engine/CefApp.h"

namespace client {
namespace scheme_test {

// Registers "client" with the standard and CORS-enabled options (17).
// `cookiable_schemes` is passed on by the caller and left untouched.
void RegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> registrar,
                           std::vector<std::string>& cookiable_schemes);

}  // namespace scheme_test
}  // namespace client
