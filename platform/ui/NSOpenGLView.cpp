/*
 * Creates the view's off-screen context lazily at its backing size and resizes its drawable when
 * that size changes.
 */
#include "platform/ui/NSOpenGLView.h"

#include <algorithm>

// Truncates the backing rectangle to whole pixels and clamps each side to 1. A zero-sized view
// still gets a 1 by 1 drawable, and 0.6 by 300.9 gives 1 by 300.
void NSOpenGLView::backingSize(int* width, int* height) const {
    const NSRect backing = convertRectToBacking(bounds());
    *width = std::max(1, static_cast<int>(backing.size.width));
    *height = std::max(1, static_cast<int>(backing.size.height));
}

std::shared_ptr<NSOpenGLContext> NSOpenGLView::openGLContext() {
    if (!context_) {
        int width = 1;
        int height = 1;
        backingSize(&width, &height);
        // The failure reason goes to contextError_, and a null result leaves context_ empty, so
        // the next call tries again.
        context_ = NSOpenGLContext::create(width, height, &contextError_);
    }
    return context_;
}

void NSOpenGLView::update() {
    if (!context_) return;
    int width = 1;
    int height = 1;
    backingSize(&width, &height);
    if (width != context_->drawableWidth() || height != context_->drawableHeight()) {
        context_->setDrawableSize(width, height);
    }
}
