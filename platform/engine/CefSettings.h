// The engine's start-up records: the process arguments (CefMainArgs), the
// engine settings handed to CefInitialize (CefSettings), and the settings of
// one browser (CefBrowserSettings).
//
// A new record is zero-filled with its size field set to the record's size, as
// the engine expects; callers set only the fields they mean. Texts are
// CefString values, released with the record. Plain value types; no locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/engine/CefString.h"

// A colour as 32-bit ARGB (0xAARRGGBB); 0 means transparent.
typedef uint32_t cef_color_t;

struct CefMainArgs {
    CefMainArgs() = default;
    CefMainArgs(int argc_value, char** argv_value) : argc(argc_value), argv(argv_value) {}
    int argc = 0;
    char** argv = nullptr;
};

struct CefSettings {
    size_t size = sizeof(CefSettings);
    int no_sandbox = 0;
    // The engine runs its UI work on a thread of its own (not supported here).
    int multi_threaded_message_loop = 0;
    // The application runs its own loop and asks for slices of engine work
    // when the engine says that work is waiting (OnScheduleMessagePumpWork).
    int external_message_pump = 0;
    int windowless_rendering_enabled = 0;
    // The engine's cache folder; empty: keep everything in memory.
    CefString cache_path;
    cef_color_t background_color = 0;
};

struct CefBrowserSettings {
    size_t size = sizeof(CefBrowserSettings);
    int windowless_frame_rate = 0;
    cef_color_t background_color = 0;
};
