// DeltaPoller: who polls a market's delta. A page of the engine is known by
// its browser's identifier (process-wide, counting from 1); a request without
// a browser (an outside browser through the loopback gateway, whose tabs
// cannot be told apart) is anonymous. The market's pollers decide by it when
// a closed bet's row has been sent to every page (DeltaPollers).
#pragma once

#include <cstdint>

struct DeltaPoller {
    int64_t page = 0;  // the browser's identifier; 0 (or less): anonymous
    bool anonymous() const { return page <= 0; }
};
