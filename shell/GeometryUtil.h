// Conversions between logical points and device pixels for windowless
// browsers: device = floor(logical × factor), logical = floor(device ÷ factor),
// computed in single precision as the engine does. Results beyond the int range
// saturate, and NaN (0 ÷ 0) gives 0. Pure functions; any thread.
#pragma once

#include "platform/engine/CefRect.h"

namespace client {

int LogicalToDevice(int value, float device_scale_factor);
// x, y, width and height each converted as above.
CefRect LogicalToDevice(const CefRect& value, float device_scale_factor);
int DeviceToLogical(int value, float device_scale_factor);

}  // namespace client
