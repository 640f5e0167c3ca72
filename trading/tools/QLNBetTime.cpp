/*
 * Stamps a time, taking the clock's now for any value below 1, so 0 means now.
 */
#include "trading/tools/QLNBetTime.h"

#include "foundation/vornClock.h"

time_t QLNBetTime::stamp(time_t t) {
    return t < 1 ? static_cast<time_t>(vornClock::now()) : t;
}
