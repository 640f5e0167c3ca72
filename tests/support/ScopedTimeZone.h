// A time zone for a scope: sets TZ, then restores the old zone and the stored
// UTC offset (gUTCOffsetSeconds, as the program computes it at start-up).
#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

#include "foundation/vornDate.h"

// Use only while no other thread of the test runs.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) : savedOffset(gUTCOffsetSeconds.load()) {
        const char* old = std::getenv("TZ");
        hadZone = old != nullptr;
        if (old) previous = old;
        setenv("TZ", zone, 1);
        tzset();
        calculateUTCOffset();
    }
    ~ScopedTimeZone() {
        if (hadZone)
            setenv("TZ", previous.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
        gUTCOffsetSeconds = savedOffset;
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    const int32_t savedOffset;
    bool hadZone = false;
    std::string previous;
};
