// What a trader's cancel covers on one runner, as the closes it ends read it.
#pragma once

#include <set>
#include <string>

// The bets the cancel names (by bet id), and, `bySide`, every bet on `side`
// ("back" or "lay"; empty or "all": both) at `price` (the ladder's text of
// it; empty: any price), placed or still to be placed. `account`: the
// account whose session the trader asked it under ("" not known): a close of
// another account is not covered, its bets being none of that session's.
struct TraderCancelCover {
    std::set<std::string> betIds;
    bool bySide = false;
    std::string side;
    std::string price;
    std::string account;
};
