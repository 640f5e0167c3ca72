#include "trading/runner/PairedHedgeRecord.h"

#include <memory>
#include <optional>

#include "exchange/client/BetfairExchangeSeam.h"
#include "trading/market/BetfairMarket.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/runner/RunnerHold.h"

void dropUnpairedHedgeRecord(BetfairExchangeSeam& client, const std::string& marketId,
                             const std::string& selectionId, const std::string& partnerId) {
    std::shared_ptr<BetfairMarket> market = client.getBetfairMarket(marketId);
    BetfairMarketBook* book = market ? market->getMarketBook() : nullptr;
    std::shared_ptr<BetfairRunner> runner = order_detail::runnerOf(book, selectionId);
    if (!runner) return;
    std::shared_ptr<BetfairRunner> partner = order_detail::runnerOf(book, partnerId);
    BetfairRunner::CloseOrders told;
    {
        order_detail::RunnerPairHold hold(runner.get(), partner.get());
        const std::optional<ledger::Close> hedge = runner->hedgeClose();
        if (!hedge || hedge->setup().hedge.pairedWith != partnerId) return;
        // A new paired hedge of the two since keeps both halves again.
        const std::optional<ledger::Close> other = partner ? partner->hedgeClose() : std::nullopt;
        if (other && other->setup().hedge.pairedWith == selectionId &&
            other->setup().hedge.role != hedge->setup().hedge.role)
            return;
        runner->postHedgeLocked(ledger::closeEventOf(ledger::CloseEventKind::PairEnded), told);
    }
    runner->tellCloseOrders(told);
}
