/*
 * Declares the custom scheme "client" to the engine's scheme registrar.
 */
#include "shell/devpages/SchemeTest.h"

namespace client {
namespace scheme_test {

void RegisterCustomSchemes(CefRawPtr<CefSchemeRegistrar> registrar,
                           std::vector<std::string>& /*cookiable_schemes*/) {
    // With no registrar, nothing is registered.
    if (!registrar) return;
    // Both option flags are joined into one bit mask for the single registration.
    registrar->AddCustomScheme("client", CEF_SCHEME_OPTION_STANDARD | CEF_SCHEME_OPTION_CORS_ENABLED);
}

}  // namespace scheme_test
}  // namespace client
