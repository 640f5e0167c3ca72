/*
 * Ends a runner's record of a paired hedge once its partner's half is gone: both runners are found
 * through the client's market book, each one's hedge close for the account is read under both
 * runners' locks, and a PairEnded close event is posted only when the runner's record says it ends
 * with its partner's.
 */
#include "trading/runner/PairedHedgeRecord.h"

#include <memory>
#include <optional>

#include "exchange/client/BetfairExchangeSeam.h"
#include "trading/market/BetfairMarket.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/RunnerHold.h"

void dropUnpairedHedgeRecord(BetfairExchangeSeam& client, const std::string& marketId,
                             const std::string& selectionId, const std::string& partnerId,
                             const std::string& account) {
    std::shared_ptr<BetfairMarket> market = client.getBetfairMarket(marketId);
    BetfairMarketBook* book = market ? market->getMarketBook() : nullptr;
    std::shared_ptr<BetfairRunner> runner = order_detail::runnerOf(book, selectionId);
    // A missing market, book or runner leaves nothing to end; a missing partner still goes on,
    // with its close read as none.
    if (!runner) return;
    std::shared_ptr<BetfairRunner> partner = order_detail::runnerOf(book, partnerId);
    BetfairRunner::CloseOrders told;
    {
        order_detail::RunnerPairHold hold(runner.get(), partner.get());
        const std::optional<ledger::Close> hedge = runner->hedgeClose(account);
        const std::optional<ledger::Close> other = partner ? partner->hedgeClose(account) : std::nullopt;
        // Its record says whether it ends with its pair's other record.
        if (!hedge || !hedge->endsWithPair(partnerId, other ? &*other : nullptr)) return;
        runner->postHedgeLocked(ledger::closeEventOf(ledger::CloseEventKind::PairEnded), told, false, account);
    }
    // told is filled while the locks are held and handed on only after the hold's scope closes, so
    // neither runner's lock is held here.
    runner->tellCloseOrders(told);
}
