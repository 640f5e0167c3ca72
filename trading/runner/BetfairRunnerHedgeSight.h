// BetfairRunnerHedgeSight: what a runner's closing pass reads for the
// selection's hedge before it holds the runner, with no runner's lock held:
// whether the hedge waited for a login as the pass began, its paired runner,
// the market (none: not open in the program, no hedge pass) and the bet-size
// restrictions.
//
// BetfairHedgePassDue: what the hedge's part of a pass is, once the pass's
// cancels and questions are answered: nothing (no hedge, one waiting for a
// login, a cancel still unknown), handing it on (a paired hedge's watch: the
// hedged runner's pass reads both; also when the watch's session ended in
// this pass, so that its hedge waits with it), or its pass.
#pragma once

#include <memory>
#include <string>

#include "trading/close/Close.h"

class BetfairMarket;
class BetfairRestrictionTable;
class BetfairRunner;

struct BetfairRunnerHedgeSight {
    bool waitedLogin = false;
    std::string pairedWith;
    std::shared_ptr<BetfairMarket> market;
    std::shared_ptr<BetfairRunner> other;
    std::shared_ptr<const BetfairRestrictionTable> restrictions;
    // The market's status as its book has it now (no runner's lock held).
    ledger::MarketState marketState() const;
};

enum class BetfairHedgePassDue { None, HandOn, Pass };
