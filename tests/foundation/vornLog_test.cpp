// The levelled diagnostic lines: a line above the threshold is not written,
// and level names read back as their levels.
#include <gtest/gtest.h>

#include "foundation/vornLog.h"

// With the threshold at warning only warning and error lines are written, each as its text and a
// newline, and untrustedLine obeys the same threshold; the threshold is saved and put back because
// it outlives this test.
TEST(vornLog, LinesAboveTheThresholdAreNotWritten) {
    const vornLog::Level saved = vornLog::threshold();
    vornLog::setThreshold(vornLog::Level::kWarning);
    testing::internal::CaptureStdout();
    vornLog::line(vornLog::Level::kDebug, "a trace");
    vornLog::line(vornLog::Level::kInfo, "what it does");
    vornLog::line(vornLog::Level::kWarning, "act on this");
    vornLog::line(vornLog::Level::kError, "this failed");
    vornLog::untrustedLine(vornLog::Level::kInfo, "not shown");
    // A server's words cannot end the line or drive the terminal.
    vornLog::untrustedLine(vornLog::Level::kWarning, "said\r\n\x1b[2Jx\x7f\t\xc2\xa3");
    // In the untrusted line each control byte (CR, LF, ESC, DEL and tab) becomes one space, while
    // the two-byte UTF-8 character at the end passes through unchanged.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "act on this\nthis failed\nsaid   [2Jx  \xc2\xa3\n");
    EXPECT_FALSE(vornLog::enabled(vornLog::Level::kInfo));
    vornLog::setThreshold(vornLog::Level::kDebug);
    EXPECT_TRUE(vornLog::enabled(vornLog::Level::kDebug));
    vornLog::setThreshold(saved);
}

// Names match only exactly and in lower case; for an unknown name only the false answer is
// checked, not the level.
TEST(vornLog, LevelNames) {
    struct Case {
        const char* name;
        bool known;
        vornLog::Level level;
    } cases[] = {{"error", true, vornLog::Level::kError},   {"warning", true, vornLog::Level::kWarning},
                 {"info", true, vornLog::Level::kInfo},     {"debug", true, vornLog::Level::kDebug},
                 {"Debug", false, vornLog::Level::kError},  {"", false, vornLog::Level::kError},
                 {"verbose", false, vornLog::Level::kError}};
    for (const Case& c : cases) {
        vornLog::Level level = vornLog::Level::kError;
        EXPECT_EQ(vornLog::levelFromName(c.name, level), c.known) << c.name;
        if (c.known) {
            EXPECT_EQ(level, c.level) << c.name;
        }
    }
}
