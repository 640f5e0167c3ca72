// The command-line switches of the shell, by the names its code uses. Switches
// are written without leading dashes; a value follows "=". What each one does
// is documented where it is read (MainContextImpl, ClientAppBrowser,
// RootWindowManager, and the Linux start-up's own switches in QLNMain).
#pragma once

namespace client {
namespace switches {

// Read by the main context.
constexpr const char kUrl[] = "url";
constexpr const char kBackgroundColor[] = "background-color";
constexpr const char kOffScreenRenderingEnabled[] = "off-screen-rendering-enabled";
constexpr const char kOffScreenFrameRate[] = "off-screen-frame-rate";
constexpr const char kTransparentPaintingEnabled[] = "transparent-painting-enabled";
constexpr const char kExternalBeginFrameEnabled[] = "external-begin-frame-enabled";
constexpr const char kShowUpdateRect[] = "show-update-rect";
constexpr const char kWidevineCdmPath[] = "widevine-cdm-path";
constexpr const char kExternalMessagePump[] = "external-message-pump";
constexpr const char kCachePath[] = "cache-path";
constexpr const char kTouchEvents[] = "touch-events";

// Read at start-up by the application object.
constexpr const char kSharedTextureEnabled[] = "shared-texture-enabled";
constexpr const char kEnableGPU[] = "enable-gpu";
constexpr const char kUseViews[] = "use-views";
constexpr const char kCRLSetsPath[] = "crl-sets-path";

// Read by the window manager.
constexpr const char kRequestContextPerBrowser[] = "request-context-per-browser";
constexpr const char kRequestContextSharedCache[] = "request-context-shared-cache";
constexpr const char kLoadExtension[] = "load-extension";

// Read by the client handler, the certificate pages and the test pages.
constexpr const char kMouseCursorChangeDisabled[] = "mouse-cursor-change-disabled";
constexpr const char kOffline[] = "offline";
constexpr const char kNoActivate[] = "no-activate";
constexpr const char kSslClientCertificate[] = "ssl-client-certificate";
constexpr const char kFilterURL[] = "filter-url";

// The Linux start-up's own: the loopback gateway's port, the resources folder,
// and how much the terminal shows (--verbose: every diagnostic line;
// --log-level=error|warning|info|debug).
constexpr const char kGatewayPort[] = "gateway-port";
constexpr const char kResourcesDir[] = "resources-dir";
constexpr const char kVerbose[] = "verbose";
constexpr const char kLogLevel[] = "log-level";

}  // namespace switches

// The engine's process-type switch and the renderer's value of it.
constexpr const char kProcessType[] = "type";
constexpr const char kRendererProcess[] = "renderer";

}  // namespace client
