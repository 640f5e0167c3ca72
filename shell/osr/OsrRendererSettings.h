// OsrRendererSettings: the settings of the windowless renderer, filled by the
// main context from the command line. Every field starts at zero or false.
// A plain value record; no locks.
#pragma once

#include <cstdint>

#include "platform/engine/CefSettings.h"

struct OsrRendererSettings {
    // Draw a red outline around the last updated rectangle.
    bool show_update_rect = false;
    // ARGB; an alpha of 0 switches the renderer to transparent painting.
    cef_color_t background_color = 0;
    // Not read on this platform.
    bool shared_texture_enabled = false;
    // Not read by the renderer.
    bool external_begin_frame_enabled = false;
    // Not read by the renderer.
    int begin_frame_rate = 0;
};
