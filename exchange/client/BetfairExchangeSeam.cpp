// The seam's process-wide accessors (the current exchange client) and its
// static helpers: the two forms of a market id and the pages' side words.
#include "exchange/client/BetfairExchangeSeam.h"

#include "exchange/client/BetfairNG.h"
#include "foundation/vornText.h"

// Both forward to BetfairNG's own accessors, so the seam's process-wide client is always
// BetfairNG's.
std::shared_ptr<BetfairExchangeSeam> BetfairExchangeSeam::current() {
    return BetfairNG::current();
}

std::shared_ptr<BetfairExchangeSeam> BetfairExchangeSeam::instance() {
    return BetfairNG::instance();
}

// ---- market ids -----------------------------------------------------------------

std::string BetfairExchangeSeam::asWebId(std::string id) {
    // For example, "1.234" becomes "1x234" and asBetfairId turns it back. asBetfairId also turns
    // any other "x" into ".".
    return replaceString(".", "x", id, true);
}

std::string BetfairExchangeSeam::asBetfairId(std::string id) {
    return replaceString("x", ".", id, true);
}

bool BetfairExchangeSeam::isExchangeMarketId(const std::string& id) {
    const size_t point = id.find('.');
    // find gives the first "." and it must have a character on each side. A second "." then fails
    // the digit test, so "1.234" is true while ".5", "1." and "1.2.3" are false.
    if (point == std::string::npos || point == 0 || point + 1 == id.size()) return false;
    for (size_t i = 0; i < id.size(); ++i) {
        if (i == point) continue;
        if (id[i] < '0' || id[i] > '9') return false;
    }
    return true;
}

bool BetfairExchangeSeam::isBetSide(const std::string& side) {
    const std::string lower = ToLower(side);
    return lower == "back" || lower == "lay";
}

bool BetfairExchangeSeam::isBothSides(const std::string& side) {
    return side.empty() || ToLower(side) == "all";
}

std::string BetfairExchangeSeam::notLoggedIn(const std::string& notDone) {
    // For example, notLoggedIn("Bet not placed.") gives "Not logged in. Bet not placed. Log in to
    // Betfair first."
    return std::string(kNotLoggedIn) + " " + notDone + " Log in to Betfair first.";
}

bool BetfairExchangeSeam::refusedForSession(const std::string& errorCode) {
    // The codes are compared exactly, so letter case matters.
    return errorCode == "INVALID_SESSION_INFORMATION" || errorCode == "NO_SESSION";
}
