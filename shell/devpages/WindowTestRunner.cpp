#include "shell/devpages/WindowTestRunner.h"

#include <cstdint>
#include <limits>

namespace client {
namespace window_test {

namespace {

// The page chooses the numbers, so the sums are made in 64 bits and the
// results brought back into an int's range rather than overflowing.
int Clamp(int64_t value) {
    if (value < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    if (value > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(value);
}

}  // namespace

void WindowTestRunner::ModifyBounds(const CefRect& display, CefRect& window) {
    int64_t x = int64_t{window.x} + display.x;
    int64_t y = int64_t{window.y} + display.y;
    int64_t width = window.width;
    int64_t height = window.height;

    if (x < display.x) x = display.x;
    if (y < display.y) y = display.y;

    if (width < kMinimumSize)
        width = kMinimumSize;
    else if (width >= display.width)
        width = display.width;
    if (height < kMinimumSize)
        height = kMinimumSize;
    else if (height >= display.height)
        height = display.height;

    const int64_t right = int64_t{display.x} + display.width;
    const int64_t bottom = int64_t{display.y} + display.height;
    if (x + width >= right) x = right - width;
    if (y + height >= bottom) y = bottom - height;

    window.x = Clamp(x);
    window.y = Clamp(y);
    window.width = Clamp(width);
    window.height = Clamp(height);
}

}  // namespace window_test
}  // namespace client
