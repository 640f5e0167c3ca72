// BetfairRunnerHedgeSight: what a runner's closing pass reads for the
// selection's hedge before it holds the runner, with no runner's lock held:
// whose hedge it is (each account has its own: the client's account's, that
// of the session held or of the last one), whether the hedge waited for a
// login as the pass began, its paired runner,
// the market (none: not open in the program, no hedge pass) and the bet-size
// restrictions.
#pragma once

#include <memory>
#include <string>

#include "trading/close/Close.h"

class BetfairMarket;
class BetfairRestrictionTable;
class BetfairRunner;

struct BetfairRunnerHedgeSight {
    std::string account;
    bool waitedLogin = false;
    std::string pairedWith;
    std::shared_ptr<BetfairMarket> market;
    std::shared_ptr<BetfairRunner> other;
    std::shared_ptr<const BetfairRestrictionTable> restrictions;
    // The market's status as its book has it now (no runner's lock held).
    ledger::MarketState marketState() const;
};
