#include "shell/GeometryUtil.h"

#include <cmath>

namespace client {

namespace {

// A float to int without undefined behaviour: out-of-range values (a factor of
// 0 or infinity, say) saturate and NaN gives 0.
int saturate(float value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483648.0f) return 2147483647;
    if (value < -2147483648.0f) return -2147483647 - 1;
    return static_cast<int>(value);
}

}  // namespace

int LogicalToDevice(int value, float device_scale_factor) {
    return saturate(std::floor(static_cast<float>(value) * device_scale_factor));
}

CefRect LogicalToDevice(const CefRect& value, float device_scale_factor) {
    return CefRect(LogicalToDevice(value.x, device_scale_factor),
                   LogicalToDevice(value.y, device_scale_factor),
                   LogicalToDevice(value.width, device_scale_factor),
                   LogicalToDevice(value.height, device_scale_factor));
}

int DeviceToLogical(int value, float device_scale_factor) {
    return saturate(std::floor(static_cast<float>(value) / device_scale_factor));
}

}  // namespace client
