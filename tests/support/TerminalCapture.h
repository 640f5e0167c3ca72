// What the program's terminal shows for a scope at a given level (the
// program's default is warnings): standard output is captured and the log's
// threshold set; both are put back by text() or at the end of the scope.
// One capture at a time (GoogleTest's rule).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "foundation/vornLog.h"

class TerminalCapture {
public:
    explicit TerminalCapture(vornLog::Level level = vornLog::Level::kWarning) : saved_(vornLog::threshold()) {
        vornLog::setThreshold(level);
        testing::internal::CaptureStdout();
    }
    ~TerminalCapture() { text(); }
    TerminalCapture(const TerminalCapture&) = delete;
    TerminalCapture& operator=(const TerminalCapture&) = delete;

    // Everything written while the capture ran; ends the capture on first call.
    const std::string& text() {
        if (running_) {
            printed_ = testing::internal::GetCapturedStdout();
            vornLog::setThreshold(saved_);
            running_ = false;
        }
        return printed_;
    }

private:
    const vornLog::Level saved_;
    bool running_ = true;
    std::string printed_;
};
