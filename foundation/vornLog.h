// vornLog: the program's diagnostic lines on the terminal, each with a level.
// A line above the threshold is not written. The library's threshold is
// kDebug (every line, as tests and tools expect); the program lowers it to
// kWarning at start-up unless asked for more (--verbose), so a user's terminal
// shows the address and what the user must act on, not the trace of each
// request.
//
//   kError    something the user must act on failed
//   kWarning  something the user may need to act on
//   kInfo     what the program is doing (starts, stops, connections)
//   kDebug    traces of single requests, parses and lookups
//
// Lines go to standard output, one write each, flushed. Callers never pass a
// secret (the same rule as every other output).
//
// Threads: any thread; the threshold is one atomic, so a line races with a
// change of threshold only in whether it is written.
#pragma once

#include <string>

class vornLog {
public:
    enum class Level { kError = 0, kWarning = 1, kInfo = 2, kDebug = 3 };

    vornLog() = delete;

    static void setThreshold(Level level);
    static Level threshold();
    // Whether a line of `level` is written: lets a caller skip building it.
    static bool enabled(Level level);
    // Writes `text` and a line end when `level` is enabled.
    static void line(Level level, const std::string& text);
    // The same for a text that holds outside input (a server's words): control
    // characters, which could end the line or drive the terminal, become blanks.
    static void untrustedLine(Level level, const std::string& text);
    // The level a name gives ("error", "warning", "info", "debug"); false for another name.
    static bool levelFromName(const std::string& name, Level& level);
};
