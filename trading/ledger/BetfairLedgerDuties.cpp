// The ledger's part in the runners' closing duties (stop losses and hedges):
// logout names the duties that wait for the next login on their own account
// (each close knows its account, and a login's event carries the account
// logged in); the loop's turn passes again
// the closes that wait on an unknown cancel or a refused closing bet, ends
// those of a market that has closed and has its runners whose bets are all
// done give them back; a login opens the markets of the
// tools a logout parked.
#include <type_traits>

#include "trading/ledger/BetfairLedger.h"
#include "trading/ledger/BetfairLedgerDetail.h"
#include "trading/market/BetfairMarket.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/runner/BetfairRunner.h"

namespace {

// Every runner of every open market of `client`, each asked with `visit`
// (with its book, when `visit` takes one).
template <typename Visit>
void forEachOpenRunner(BetfairExchangeSeam& client, Visit visit) {
    for (const std::string& marketId : client.getOpenMarketIds()) {
        std::shared_ptr<BetfairMarket> market = client.getBetfairMarket(marketId);
        BetfairMarketBook* book = market ? market->getMarketBook() : nullptr;
        if (book == nullptr) continue;
        for (const std::shared_ptr<BetfairRunner>& runner : book->runnerList()) {
            if constexpr (std::is_invocable_v<Visit, BetfairRunner&, BetfairMarketBook&>)
                visit(*runner, *book);
            else
                visit(*runner);
        }
    }
}

}  // namespace

std::vector<std::string> BetfairLedger::closeDutiesWaiting() {
    std::vector<std::string> waiting;
    forEachOpenRunner(seam, [&waiting](BetfairRunner& runner) {
        for (std::string& bet : runner.closeDutiesAwaitingLogin()) waiting.push_back(std::move(bet));
    });
    return waiting;
}

std::string BetfairLedger::quitWarning() {
    std::vector<std::string> open;
    if (std::shared_ptr<BetfairExchangeSeam> client = BetfairExchangeSeam::current())
        forEachOpenRunner(*client, [&open](BetfairRunner& runner) {
            for (std::string& each : runner.closesAtQuit()) open.push_back(std::move(each));
        });
    for (std::string& each : parkedClosesWaiting()) open.push_back(std::move(each));
    if (open.empty()) return std::string();
    std::string list;
    for (const std::string& each : open) list += (list.empty() ? "" : "; ") + each;
    return "Quillon quits with these stop losses and closes still open, and nothing watches or closes them "
           "once it has quit: " +
           list + ". Check these positions at Betfair.";
}

std::string BetfairLedger::unknownOutcomesAtQuit() {
    std::string list;
    if (std::shared_ptr<BetfairExchangeSeam> client = BetfairExchangeSeam::current())
        forEachOpenRunner(*client, [&list](BetfairRunner& runner) {
            for (const std::string& each : runner.betsOfUnknownOutcome()) list += (list.empty() ? "" : "; ") + each;
        });
    if (list.empty()) return std::string();
    return "Quillon quits before Betfair answered these bets, so it does not know whether they were placed: " +
           list + ". Check them at Betfair.";
}

void BetfairLedger::resumeCloseDuties() {
    const std::string accountId = seam.getAccountId();
    forEachOpenRunner(seam, [&accountId](BetfairRunner& runner) {
        // Every close of the runner hears of the login with its account: the
        // account's own act again (a stop bet refused for want of a session is
        // placed then too; a hedge that waited plans its start again once the
        // login's order image is in), another account's wait on for theirs.
        runner.loggedIn(accountId);
    });
    // The fill-or-kills that came due while no session could cancel them go now.
    findAndProcessFillOrKills();
    // The trader was told the parked tools wait for this login: their markets
    // open without the trader, off the login's thread (a catalogue load may be slow).
    for (const auto& market : parkedMarketsWaiting()) {
        const std::string marketId = market.first;
        startOrderThread("the reopening of market " + marketId, marketId, [marketId](BetfairLedger& ledger) {
            if (ledger.seam.isShuttingDown() || ledger.seam.reopenMarket(marketId)) return;
            const std::string waiting = ledger.parkedMarketsWaiting()[marketId];
            if (waiting.empty()) return;
            ledger.seam.message("Login",
                                "Market " + marketId + " could not be opened again, so the take-profits, stop "
                                "losses and hedges of these bets still wait: " + waiting +
                                    ". Open the market to retry; until then nothing closes them.",
                                "red");
        });
    }
}

void BetfairLedger::sayDutiesWaiting() {
    std::string bets;
    for (const std::string& bet : closeDutiesWaiting()) bets += (bets.empty() ? "" : "; ") + bet;
    if (bets.empty()) return;
    seam.message("Logout",
                 "These stop losses and hedges have not closed their positions and wait for the next "
                 "login on the account whose bets they close: " +
                     bets + ".",
                 "red");
}

void BetfairLedger::retryCloseDuties() {
    // A suspended or inactive market refuses every bet: its closes wait for
    // it to open again (BetfairMarketBook has them act then). A closed one ends them.
    forEachOpenRunner(seam, [](BetfairRunner& runner, BetfairMarketBook& book) {
        runner.retryWaitingCloses(BetfairMarketBook::marketStateOf(book.getStatus()));
    });
    // A closed market's runner gives its bets back when their last work ends:
    // a take-profit's job, a hedge, a pass or a cancel may end with no report
    // or definition coming after it, so the turn asks again.
    for (const std::string& marketId : seam.getOpenMarketIds()) {
        std::shared_ptr<BetfairMarket> market = seam.getBetfairMarket(marketId);
        BetfairMarketBook* book = market ? market->getMarketBook() : nullptr;
        if (book != nullptr) book->releaseSettledBets();
    }
}

void BetfairLedger::closesLostSession() {
    forEachOpenRunner(seam, [](BetfairRunner& runner) { runner.sessionLost(); });
}
