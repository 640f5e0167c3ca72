/*
 * Holds the hidden window in a private implementation and publishes the owning object through a
 * file-level pointer, which the static GetWindowHandle reads so callers need no instance of their
 * own.
 */
#include "shell/TempWindowMac.h"

#include <cstdio>
#include <cstdlib>

namespace client {

namespace {

TempWindowMac* g_temp_window = nullptr;

}  // namespace

class TempWindowMacImpl {
public:
    TempWindowMacImpl()
        : window_(NSWindow::create(NSMakeRect(0, 0, 1, 1), NSWindowStyleMaskBorderless,
                                   NSBackingStoreBuffered, false)) {
        if (!window_) {
            std::fprintf(stderr, "Check failed: window_. \n");
            std::abort();
        }
    }
    ~TempWindowMacImpl() { window_->close(); }

    std::shared_ptr<NSWindow> window_;
};

TempWindowMac::TempWindowMac() : impl_(new TempWindowMacImpl()) {
    g_temp_window = this;
}

TempWindowMac::~TempWindowMac() {
    // Cleared only while this object is still the registered one; the window itself closes
    // afterwards, when impl_ is destroyed and the implementation's destructor runs.
    if (g_temp_window == this) g_temp_window = nullptr;
}

std::shared_ptr<NSView> TempWindowMac::GetWindowHandle() {
    if (g_temp_window == nullptr) return nullptr;
    return g_temp_window->impl_->window_->contentView();
}

}  // namespace client
