// A report of a bet to a hedge's record: whether it is the trader's act that
// ends the hedge. A bet of the hedge cancelled since the hedge, and not by
// the hedge itself or by a re-price that places it again, was the trader's
// doing (the hedge never cancels one); so is a bet the trader placed on the
// selection since the hedge. A bet of another account is no act of the
// trader whose hedge it is. Any other report is a change of the picture the
// hedge closes by.
#include <algorithm>

#include "foundation/vornText.h"
#include "trading/close/Close.h"

namespace ledger {

CloseEventKind Close::traderActIn(const HedgeReportedBet& bet) const {
    if (!bet.account.empty() && !setup_.account.empty() && bet.account != setup_.account)
        return CloseEventKind::Report;
    const HedgeSetup& start = setup_.hedge;
    const bool follow = !bet.parent.empty() && bet.parent != bet.betId;
    const bool hedgeBet = !follow && ToLower(bet.strategy) == ToLower(start.strategy);
    const bool known = knows(bet.betId) || knows(bet.reference) || (follow && knows(bet.parent));
    auto before = cancelledBefore_.find(bet.betId);
    const int64_t cancelledBefore = before == cancelledBefore_.end() ? 0 : before->second;
    const bool cancelledByHedge =
        cut_.count(bet.betId) > 0 ||
        std::any_of(cancelled_.begin(), cancelled_.end(),
                    [&bet](const HedgeCancelled& own) { return own.betId == bet.betId; });
    // One that plans its start again (logged in again) takes what the login's
    // image reports cancelled as the picture it plans from: its restart
    // cancels its earlier bets anyway, so such a cancel is not the trader's act.
    if (hedgeBet && !afresh_ && !cancelledByHedge && !bet.moved && bet.cancelledCents > cancelledBefore)
        return CloseEventKind::TraderCancel;
    if (!hedgeBet && !known) return CloseEventKind::TraderBet;
    return CloseEventKind::Report;
}

void Close::onHedgeReport(const CloseFacts& facts, std::vector<CloseAction>& actions) {
    const CloseEventKind act = traderActIn(*facts.reported);
    if (act == CloseEventKind::Report) return;  // its pass closes by the new picture
    // The trader's act reached the hedge: it covers it whole.
    onTrader(facts, closeEventOf(act), actions, true);
}

}  // namespace ledger
