// DeltaPoller: who polls a market's delta. A page of the engine is known by
// its browser's identifier (process-wide, counting from 1). A page in an
// outside browser (through the loopback gateway, whose tabs share their
// connections and cookie) may name itself on the poll with a token of its own
// (`/api/getMarketDelta?page=<token>`, drawn once per tab); without one it is
// anonymous, as is curl. The market's pollers decide by it when a closed bet's
// row has been sent to every page (DeltaPollers).
#pragma once

#include <cstdint>
#include <string>

struct DeltaPoller {
    int64_t page = 0;  // the browser's identifier, or a named page's; 0 (or less): anonymous
    bool anonymous() const { return page <= 0; }

    // The poller a page's token names: 1 to 64 letters, digits, '-' or '_'.
    // Any other token names nobody (anonymous). Named pages lie above every
    // browser identifier, so the two never meet.
    static DeltaPoller named(const std::string& token);
    // The value of the query's "page" parameter of a request URL ("" without one).
    static std::string tokenOf(const std::string& url);
};
