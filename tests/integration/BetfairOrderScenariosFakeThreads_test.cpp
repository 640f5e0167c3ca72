// Randomized order scenarios against the fake exchange. Each seed drives one
// market through a random run of steps: the user's bets with stop loss and
// take-profit (each of type N, H or Z) and fill-or-kill; part-matches of
// random sizes to the cent, reported by the order stream at once, late, never,
// or while the program is still at work on a step; prices through the stops;
// the user's hedges, cancels and re-prices, some racing a match while their
// reply is held; placements and cancels answered by a front end's 5xx page,
// lost or late; time passing; a reconnected stream's image; the session ended
// by the exchange and a login again; the market closing and settling. After every step, with the
// program at rest, these rules are checked against the fake's own book:
//   a. the bets on a selection's closing side (take-profits, stop losses,
//      hedges), if all that is live of them matched, never take its position
//      past flat in every measure they close by: each bet by its own kind,
//      stake for a take-profit and a stop of type N, payout for a hedge and a
//      stop of type H, win for a stop of type Z (OrderScenarioBook.h);
//   b. every bet the exchange holds as live is shown on the runner's page,
//      and, once every report has arrived, every bet shown as live is live;
//   c. no bet the exchange placed is written off as not placed;
//   d. once a stop loss has fired or a hedge was asked, and every report has
//      arrived, every placement's outcome is known and a session is held,
//      the position they cover is closed to within the minimum stake and a
//      cent, in the measure they close by (what no duty covers may stay
//      open);
//   e. a fill-or-kill bet's remainder is cancelled once its seconds have
//      passed, and not before;
//   f. once every report has arrived, the page's if-win and if-lose of each
//      selection are the book's matched position;
//   g. nothing the trader cancelled is placed again: no hedge bet after the
//      trader cancelled one of the selection's until a hedge is asked again,
//      no stop-loss bet for a bet whose stop-loss bet the trader cancelled
//      (until the trader turns its stop on again: a new close);
//   h. nothing is placed in the market once the program was told it closed
//      (settled, or inactive);
//   i. no close (a stop's or a hedge's) places on a selection, side and
//      price that a trader's cancel covered (by side, at a price, or every
//      bet of the market) when it had begun before that cancel (a stop firing
//      on a match the program learned of only after it is a new close; a
//      cancel at a price covers a hedge placing elsewhere then not at all, so
//      one the trader moves to that price later closes there);
//   j. after the trader turned a bet's stop loss off, until it is turned on
//      again, no stop-loss bet is placed for it and the program holds its stop
//      neither armed nor fired (turned on again, it is a fresh armed stop,
//      which fires as any other).
// CI's seeds replay the draws that found them; seeds the environment chooses
// also draw the cancels at a price and of every bet by side, and the market
// closing before it settles or going inactive, and the trader turning a
// placed bet's stop loss off and on again.
// A failure names the seed and lists the steps, so the run can be replayed
// with QLN_SCENARIO_SEEDS (see docs/testing.md).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/vornClock.h"
#include "foundation/vornPrices.h"
#include "foundation/vornXMLDoc.h"
#include "integration/OrderScenarioBook.h"
#include "integration/OrderScenarioDuties.h"
#include "integration/OrderScenarioStream.h"
#include "integration/OrdersFakeTest.h"
#include "support/Sanitizers.h"
#include "trading/runner/RunnerTestSupport.h"
#include "trading/tools/QLNStopLoss.h"

namespace {

using namespace order_scenario;
using orders_test::document;
using orders_test::OpenMarket;

// The seeds CI runs (the first kCiSeedCount of them; fewer under the sanitizers):
// seeds of the first forty that keep every rule on the order road as it
// stands, and later ones that show a case those miss (188 and 845: a hedge of
// a lay racing a match whose take-profit comes after it);
// scripts/money-mutants.sh checks that they catch its faults.
const std::vector<uint64_t> kCiSeeds = {1,  3,  4,  5,  6,  7,  8,  9,  10, 12, 13, 14, 15, 16,
                                        17, 18, 19, 20, 22, 23, 25, 26, 27, 28, 29, 30, 31, 32,
                                        188, 845};
// CI seeds known to break a rule while their fault is being mended: skipped, by
// name. Empty once mended.
const std::set<uint64_t> kSeedsKnownToFail = {};

#if QLN_SANITIZED
constexpr size_t kCiSeedCount = 4;
constexpr int kDefaultSteps = 25;
#else
constexpr size_t kCiSeedCount = 30;
constexpr int kDefaultSteps = 40;
#endif

struct SeedRun {
    uint64_t seed = 0;
    bool fixed = true;  // one of CI's seeds (not chosen through the environment); false: drawn
                        // as such a seed is, the trader's stop settings too
    int steps = 0;      // the run's length (0: QLN_SCENARIO_STEPS or the default)
    int lastStep = 0;   // the step it stops after (0: every step and the login after)
    bool newDraws = false;  // draws as a seed the environment chooses does
};
void PrintTo(const SeedRun& run, std::ostream* out) {
    *out << "seed " << run.seed;
}

// QLN_SCENARIO_SEEDS ("7,19,23") runs those seeds; QLN_SCENARIO_COUNT=N runs
// seeds 1..N (from QLN_SCENARIO_FIRST when set); else CI's fixed seeds.
std::vector<SeedRun> seedsToRun() {
    std::vector<SeedRun> runs;
    if (const char* listed = std::getenv("QLN_SCENARIO_SEEDS")) {
        std::stringstream text(listed);
        std::string item;
        while (std::getline(text, item, ','))
            if (!item.empty()) runs.push_back({std::strtoull(item.c_str(), nullptr, 10), false});
        return runs;
    }
    if (const char* count = std::getenv("QLN_SCENARIO_COUNT")) {
        const char* first = std::getenv("QLN_SCENARIO_FIRST");
        const uint64_t from = first ? std::strtoull(first, nullptr, 10) : 1;
        for (uint64_t i = 0; i < std::strtoull(count, nullptr, 10); ++i) runs.push_back({from + i, false});
        return runs;
    }
    for (size_t i = 0; i < kCiSeeds.size() && i < kCiSeedCount; ++i) runs.push_back({kCiSeeds[i], true});
    return runs;
}

// Seeds that once broke a rule, kept in CI's run at their length (a run's
// draws depend on its length, not on where it stops), each stopped after the
// step that showed its fault: {seed, fixed, steps, last step, new draws}. A
// seed not `fixed` is drawn as one the environment chooses (the trader's stop
// settings too); one with new draws draws as such a seed does. Each line says
// what the seed guards; its commit tells how it was found. Not kept: 60053,
// which shows only when the client's loop polls between two steps. A run of
// its own, and none under the sanitizers or when the environment chooses the
// seeds.
std::vector<SeedRun> longSeedsToRun() {
#if QLN_SANITIZED
    return {};
#else
    if (std::getenv("QLN_SCENARIO_SEEDS") || std::getenv("QLN_SCENARIO_COUNT")) return {};
    return {
        // A stop bet given back by a hedge that the trader's cancel of the lays had ended.
        {50064, true, 120, 20},
        {50646, true, 120, 83},
        // A hedge waiting for the login ended by a late report of an earlier hedge's cancel.
        {51094, true, 120, 64},
        // The checker: a resend's two bets under one reference.
        {50175, true, 120, 72},
        // The checker: two hedge bets new in one step.
        {50678, true, 120, 0},
        // The checker: a fired stop's cancel of a fill-or-kill's remainder.
        {50059, true, 120, 90},
        // The checker: a stop's top-up measured against the payout its own first bet left.
        {50444, true, 120, 0},
        // A trader's cancel at the price of a stop a hedge took over, its bet all matched, let it be given back.
        {714, true, 80, 49, true},
        {725, true, 80, 52, true},
        // A take-profit that matched whole, closing part of its bet, ended the stop of the rest.
        {1866, true, 80, 26, true},
        // A report that brought no new match claimed a match the hedge closed for another bet.
        {1368, true, 80, 40, true},
        // A second bet under one reference, with no stop, ended the first's stop, armed anew after a cancel.
        {50432, true, 120, 66, true},
        {50720, true, 120, 97, true},
        // The checker: a stop turned off after it fired and on again is a new close.
        {1132, false, 80, 17},
        {1948, false, 80, 33},
        // A hedge kept aside, as its own, a match a stopped bet's settled cancel gave that bet.
        {50429, false, 120, 46},
        // A fired stop with nothing live held back another stop's close by its measure.
        {50503, false, 120, 76},
        // The checker: a match that raced a hedge's cancel is the hedge's.
        {70510, false, 120, 42},
        // A hedge whose rest was below the smallest stake ended its duty.
        {70895, false, 120, 50},
        {110029, false, 120, 66},
        {110337, false, 120, 72},
        // A take-profit sent and not yet reported counted as matched, ending the stop as armed.
        {120135, false, 120, 11},
        // A take-profit placed at a reconnect's image closed again what the bet's stop closed.
        {130533, false, 80, 52},
        // A late report claimed, at another price, a match the hedge kept aside for another bet.
        {130626, false, 80, 33},
        // A take-profit the hedge retired during its cancels, not given back when it closed nothing.
        {140061, false, 120, 61},
        // The checker: a stop held to its take-profit's measure.
        {170606, false, 80, 11},
        {170368, false, 80, 30},
        // A stop of a match after a hedge held back as the hedge took the selection past flat by stake.
        {180587, false, 120, 110},
        // A match made while its stop was off, laid by a hedge, laid again by the stop turned on.
        {251068, false, 80, 74},
        {251503, false, 80, 27},
        // What a hedge closed of a repeat under a bet's reference read as closed of the bet too.
        {300024, false, 120, 46},
        {300273, false, 120, 29},
        // A hedge found flat at its start ended, and left the trader's own lay that raced its cancel open.
        {960451, false, 80, 19},
        // A stop turned off and on again after the hedge took its bet's whole match over: the hedge left
        // the old stop's lay out as the new stop's and laid that part again.
        {960190, false, 80, 23},
        // A move of a price placed again the hedge bet the trader had cancelled there, its report lost.
        {1001837, false, 80, 51},
        // A take-profit placed while a hedge the trader asked had its cancels out, unknown to the hedge's
        // record, which laid the take-profit's part again once a later match left it to the bet's tools.
        {8150031, false, 120, 74},
        // A hedge asked with no session read the login image's report of an earlier hedge bet cancelled
        // as the trader's cancel of it, and ended with the position open.
        {8900694, false, 120, 113},
    };
#endif
}

int stepsPerScenario() {
    const char* steps = std::getenv("QLN_SCENARIO_STEPS");
    return steps ? std::atoi(steps) : kDefaultSteps;
}

const char* const kMarket = "1.5";

// One selection of the scenario: the side the user opens on, and prices around its base.
struct Selection {
    std::string id;
    std::string side;  // "BACK" or "LAY": the user's bets; the other side closes
    double base = 3.0;
    std::shared_ptr<BetfairRunner> runner;
    std::string lower() const { return side == "BACK" ? "back" : "lay"; }
    std::string closingLower() const { return side == "BACK" ? "lay" : "back"; }
};

// The price restrictions of a minimum stake of 1.00 at every price up to 20,
// as the client's table holds them (keys written as the program writes prices).
std::unique_ptr<vornXMLDoc> minimumStakes() {
    std::string json;
    for (double price = 1.01; price <= 20; price = movedByTicks(price, 1))
        json += (json.empty() ? "{\"" : ", \"") + AsLtp(price) +
                "\": [{\"from\": 0, \"to\": 0.99, \"status\": \"blocked\"}, "
                "{\"from\": 1, \"to\": 9999.99, \"status\": \"allowed\"}]";
    return document(json + "}");
}

// One row of the runner's "bets" list on the page.
struct ShownBet {
    bool valid = false;
    std::string betId, reference;
};

// A bet the scenario placed for the user: its tools, and when (the program's
// steady clock) it was placed.
struct UserBet {
    QLNStopLoss stop;
    std::string takeProfitType;  // "N", "H" or "Z"; empty without a take-profit
    bool disarmed = false;  // its stop no longer fires: a cancel of all, or of its closing bets, or a hedge
    bool turnedOff = false;  // the trader turned its stop off (and not on again)
    int fillOrKillSeconds = 0;
    int64_t placedMs = 0;
};

// What a take-profit or stop of `type` closes by.
Measure measureOf(const std::string& type) {
    return type == "H" ? Measure::Payout : type == "Z" ? Measure::Win : Measure::Stake;
}

// The value of `name` in JSON text, written with or without a space after the colon.
std::string member(const std::string& text, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    const size_t at = text.find(key);
    if (at == std::string::npos) return "";
    size_t from = text.find_first_not_of(' ', at + key.size());
    if (from == std::string::npos) return "";
    if (from < text.size() && text[from] == '"') {
        ++from;
        return text.substr(from, text.find('"', from) - from);
    }
    const size_t last = text.find_last_not_of(" ", text.find_first_of(",}", from) - 1);
    return last == std::string::npos || last < from ? "" : text.substr(from, last + 1 - from);
}

// The "betData" of each row of the runner's page delta.
std::vector<ShownBet> shownBets(BetfairRunner& runner) {
    const std::string delta = runner.asJsonDelta();
    std::vector<ShownBet> rows;
    const std::string key = "\"betData\": {";
    const size_t list = delta.find("\"bets\": [");
    const size_t end = delta.find("\"activesls\": [");
    for (size_t at = delta.find(key, list); at != std::string::npos && at < end;
         at = delta.find(key, at + 1)) {
        const std::string data = delta.substr(at + key.size(), delta.find('}', at) - at - key.size());
        rows.push_back(
            {member(data, "isValid") == "1", member(data, "betId"), member(data, "referenceOrder")});
    }
    return rows;
}

class BetfairOrderScenariosFakeThreads : public OrdersFakeTest,
                                         public ::testing::WithParamInterface<SeedRun> {
protected:
    void TearDown() override {
        control("/_fake/orders/clear_faults", "{}");
        open.reset();
        client.reset();
        BetfairNG::terminate();
        EXPECT_TRUE(runner_test::waitForRunnerThreads());
        OrdersFakeTest::TearDown();
    }

    // ---- randomness -----------------------------------------------------------------
    int64_t between(int64_t low, int64_t high) { return low + int64_t(rng() % uint64_t(high - low + 1)); }
    bool chance(int percent) { return between(1, 100) <= percent; }
    template <typename T>
    const T& pick(const std::vector<T>& items) {
        return items[size_t(between(0, int64_t(items.size()) - 1))];
    }

    // ---- the fake's book --------------------------------------------------------------
    static std::vector<BookBet> book() { return readBook(control("/_fake/orders/book", "", false)); }
    std::vector<BookBet> liveBets() {
        std::vector<BookBet> live;
        for (const BookBet& bet : book())
            if (bet.live()) live.push_back(bet);
        return live;
    }
    Selection& selectionOf(const std::string& id) {
        for (Selection& selection : selections)
            if (selection.id == id) return selection;
        return selections.front();
    }

    void note(const std::string& text) { steps.push_back(std::to_string(stepNumber) + ": " + text); }

    // A fault for the next call of `operation`, noted as `what`.
    void fault(const std::string& operation, const std::string& members, const std::string& what) {
        control("/_fake/orders/fault", "{\"operation\": \"" + operation + "\", " + members + "}");
        note("  next " + operation + " " + what);
    }
    void pageFault(const std::string& operation, bool placed = true) {
        fault(
            operation,
            std::string("\"status\": 503, \"page\": \"<html><body>503 Service Unavailable</body></html>\"") +
                (placed ? "" : ", \"placed\": false"),
            placed ? "acted on, answered by a 503 page" : "lost before the exchange, 503 page");
    }

    // ---- the order stream ---------------------------------------------------------------
    void deliver(const StandInOrderStream::Report& report) {
        stream->deliver(report.line);
        delivered.insert(report.betId);
        given[report.betId] = report.state;
        toldMatched[report.selectionId] = {{"BACK", report.back}, {"LAY", report.lay}};
    }
    // Whether the program has been told each bet's state as the fake holds it now.
    bool inSync(const std::vector<BookBet>& bets) const {
        if (!late.empty()) return false;
        for (const BookBet& bet : bets) {
            auto told = given.find(bet.betId);
            if (bet.marketId == kMarket && (told == given.end() || told->second != bet.state())) return false;
        }
        return true;
    }
    // Whether a placement of the program on `selection` has an outcome still unknown.
    static bool outcomeUnknown(const Selection& selection) {
        std::lock_guard<VORNRecursiveMutex> held(selection.runner->runnerLock);
        for (const auto* orders : {&selection.runner->preOrders, &selection.runner->toolOrders})
            for (const auto& order : *orders)
                if (order->isOutcomeUnknown()) return true;
        return false;
    }
    // Reports of the book's changes: each lost (never sent), late (queued
    // behind anything already late, sent during the next step) or sent now.
    // Returns whether any was sent now.
    bool reportChanges(int latePercent) {
        bool sent = false;
        if (settled) return false;
        for (const StandInOrderStream::Report& report : stream->changes(book())) {
            if (chance(6)) {
                note("  stream: report of " + report.betId + " lost");
                continue;
            }
            if (!late.empty() || chance(latePercent)) {
                note("  stream: report of " + report.betId + " late");
                late.push_back(report);
                continue;
            }
            deliver(report);
            sent = true;
        }
        return sent;
    }
    void deliverLate() {
        if (!late.empty()) note("  stream: " + std::to_string(late.size()) + " late report(s) arrive");
        for (const StandInOrderStream::Report& report : late) deliver(report);
        late.clear();
    }

    // Waits until no order thread and no automation job runs (twice in a row).
    bool atRest() {
        auto idle = [&] {
            return client->ledger().orderThreadsRunning() == 0 &&
                   BetfairRunner::automationThreadsRunning() == 0;
        };
        for (int i = 0; i < 3; ++i) {
            if (!waitUntil(idle, 20000)) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            if (idle()) return true;
        }
        return idle();
    }
    // Lets the program act on what the stream reports until nothing new happens.
    // Some reports arrive while the program is still at work on the step (a
    // stop's or a hedge's pass, a take-profit on its way), as the stream's
    // thread delivers them whatever the workers are doing.
    void settle(int latePercent) {
        for (int round = 0; round < 10; ++round) {
            if (chance(35)) {
                note("  stream: reports while the program is at work");
                for (int i = 0; i < 3; ++i) {
                    reportChanges(latePercent);
                    std::this_thread::sleep_for(std::chrono::milliseconds(between(0, 4)));
                }
            }
            ASSERT_TRUE(atRest()) << "the program did not come to rest";
            if (!reportChanges(latePercent)) break;
        }
        ASSERT_TRUE(atRest());
    }

    // Runs `start` with the next reply of `operation` held; once the fake holds
    // it, matches a live bet (the one under `reference` when live) while it
    // waits, then lets it go. `finished` says the operation has ended without
    // a call (by default: no order thread of the client runs).
    void racingMatch(const std::string& operation, const std::function<void()>& start,
                     const std::string& reference = "", std::function<bool()> finished = nullptr) {
        if (!finished) finished = [this] { return client->ledger().orderThreadsRunning() == 0; };
        fault(operation, "\"hold\": true", "held while a match races it");
        start();
        bool held = false;
        waitUntil([&] {
            const std::string count = member(control("/_fake/orders/held", "", false), "held");
            held = !count.empty() && count != "0";
            return held || finished();
        });
        if (held) {
            matchStep(true, reference);
            // The match's report may reach the program before the held reply.
            if (chance(60)) reportChanges(0);
        } else {
            note("  (no " + operation + " was sent)");
        }
        control("/_fake/orders/clear_faults", "{}");
    }

    // ---- steps --------------------------------------------------------------------------
    // `faultSet`: the caller has set the placement's fault already.
    void placeStep(bool faultSet = false) {
        Selection& selection = selections[size_t(between(0, int64_t(selections.size()) - 1))];
        const double price = movedByTicks(selection.base, int(between(-2, 2)));
        const int64_t stake = between(200, 2000);
        auto order = toolOrder(*client, selection.id, selection.lower(), price, double(stake) / 100);
        std::string tools;
        UserBet& user = userBets[order->referenceOrder()];
        if (chance(55)) {
            const std::string type = pick(std::vector<std::string>{"N", "H", "Z"});
            const int ticks = int(between(2, 4));
            order->toolStopLoss().active(true);
            order->toolStopLoss().ticks(ticks);
            order->toolStopLoss().type(type);
            user.stop = order->toolStopLoss();
            tools += " stop loss " + std::to_string(ticks) + "T-" + type;
        }
        if (chance(55)) {
            const int ticks = int(between(1, 3));
            const std::string type = pick(std::vector<std::string>{"N", "N", "H", "Z"});
            order->toolTickOffset().active(true);
            order->toolTickOffset().ticks(ticks);
            order->toolTickOffset().type(type);
            user.takeProfitType = type;
            tools += " take-profit " + std::to_string(ticks) + "T-" + type;
        }
        if (chance(15)) {
            const int seconds = int(between(1, 3));
            order->toolFillOrKill().active(true);
            order->toolFillOrKill().seconds(seconds);
            user.fillOrKillSeconds = seconds;
            tools += " fill-or-kill " + std::to_string(seconds) + "s";
        }
        user.placedMs = vornClock::elapsedMs();
        note("place " + selection.side + " " + amountText(stake) + " @ " + priceText(price) + " on " +
             selection.id + tools + " (ref " + order->referenceOrder() + ")");
        bool pastWindow = false;
        if (!faultSet && chance(25)) {
            switch (between(0, 5)) {
                case 0:
                    pageFault("placeOrders");
                    break;
                case 1:
                    pageFault("placeOrders", false);
                    break;
                case 2:
                    fault("placeOrders", "\"action\": \"drop\"", "acted on, reply lost");
                    break;
                case 3:
                    fault("placeOrders", "\"outcome\": \"TIMEOUT\"", "answered TIMEOUT (placed)");
                    break;
                case 4:
                    // A resend under the same reference is placed again, as after the window.
                    control("/_fake/orders/window", "{\"seconds\": 0}");
                    pastWindow = true;
                    fault("placeOrders", "\"action\": \"drop\"", "acted on, reply lost; no de-duplication");
                    break;
                default:
                    fault("placeOrders", "\"delay_ms\": 400", "answered 400 ms late");
                    break;
            }
        }
        if (!faultSet && !pastWindow && chance(15)) {
            // The stream reports a match of the bet before the placement's reply.
            std::thread placing;
            std::atomic<bool> placed{false};
            racingMatch(
                "placeOrders",
                [&] {
                    placing = std::thread([this, order, &placed] {
                        client->ledger().placeOrdersBG(kMarket, {order});
                        placed = true;
                    });
                },
                order->referenceOrder(), [&placed] { return placed.load(); });
            placing.join();
        } else {
            client->ledger().placeOrdersBG(kMarket, {order});
        }
        if (pastWindow) control("/_fake/orders/window", "{\"seconds\": 60}");
    }

    // Matches part or all of a live bet.
    // `racing`: noted as part of another step, and the bet under `reference`
    // (when live) is the one matched.
    void matchStep(bool racing = false, const std::string& reference = "") {
        std::vector<BookBet> live = liveBets();
        if (live.empty()) {
            note(std::string(racing ? "  " : "") + "match: no live bet");
            return;
        }
        BookBet bet = pick(live);
        for (const BookBet& each : live)
            if (!reference.empty() && each.reference == reference) bet = each;
        // All of it, a part under the exchange's minimum stake, or any part.
        const int64_t roll = between(1, 100);
        const int64_t size = roll <= 35   ? bet.remaining
                             : roll <= 60 ? between(1, std::min<int64_t>(150, bet.remaining))
                                          : between(1, bet.remaining);
        note(std::string(racing ? "  " : "") + "match " + amountText(size) + " of " + bet.betId + " (" +
             bet.side + " " + amountText(bet.remaining) + " open @ " + priceText(bet.price) + ", " +
             bet.strategy + ")");
        control("/_fake/orders/match",
                "{\"betId\": \"" + bet.betId + "\", \"size\": " + amountText(size) + "}");
    }

    // A fault for the automation's next cancel (a stop's or a hedge's): carried
    // out and answered by a 503 page, lost before the exchange, carried out
    // with the reply lost, or left unanswered and not carried out.
    void automationCancelFault() {
        switch (between(0, 3)) {
            case 0:
                pageFault("cancelOrders");
                break;
            case 1:
                pageFault("cancelOrders", false);
                break;
            case 2:
                fault("cancelOrders", "\"action\": \"drop\"", "acted on, reply lost");
                break;
            default:
                fault("cancelOrders", "\"action\": \"lose\"", "not acted on, no reply");
                break;
        }
    }

    void priceStep() {
        Selection& selection = selections[size_t(between(0, int64_t(selections.size()) - 1))];
        const double price = movedByTicks(selection.base, int(between(-5, 6)));
        note("price of " + selection.id + " trades at " + priceText(price));
        const bool faulty = chance(30);
        if (faulty) automationCancelFault();
        // The stops this price fires: on bets the program knows have matched,
        // when the price moves (a stop fires on a change of the last traded price).
        const bool moves = cents(selection.runner->ltp.load()) != cents(price);
        const std::vector<std::pair<std::string, Duty>> fired =
            moves ? stopsFiredAt(selection, price, book()) : std::vector<std::pair<std::string, Duty>>();
        runner_test::applyChange(*selection.runner, "{\"ltp\": " + priceText(price) + "}");
        if (faulty) {
            ASSERT_TRUE(atRest());
            control("/_fake/orders/clear_faults", "{}");
        }
        startFired(fired);
    }
    // The stops of bets on `selection` that the program knows have matched
    // and that a trade at `price` fires.
    std::vector<std::pair<std::string, Duty>> stopsFiredAt(const Selection& selection, double price,
                                                           const std::vector<BookBet>& bets) {
        std::vector<std::pair<std::string, Duty>> fired;
        for (const BookBet& bet : bets) {
            auto user = userBets.find(bet.reference);
            if (bet.selectionId != selection.id || bet.side != selection.side || user == userBets.end() ||
                !user->second.stop.active() || user->second.disarmed || givenMatched(bet.betId) <= 0)
                continue;
            const QLNStopLoss& stop = user->second.stop;
            // A second bet under the reference (a resend placed again) carries no tools.
            if (!stop.triggerConditionMet(bet.price, price, selection.lower()) || heldUnderAnotherBetId(bet))
                continue;
            fired.push_back({bet.betId, Duty{measureOf(stop.type()),
                                             stop.triggerPriceFromOriginalPrice(bet.price, selection.lower()), 0}});
        }
        return fired;
    }
    void startFired(const std::vector<std::pair<std::string, Duty>>& fired) {
        for (const auto& entry : fired)
            if (duties.stopMayTake(entry.first) &&
                std::none_of(newDuties.begin(), newDuties.end(),
                             [&](const auto& begun) { return begun.first == entry.first; })) {
                note("  (the stop of " + entry.first + " fires)");
                newDuties.push_back(entry);
            }
    }
    // A match the program learns of after trades passed the stop fires it then,
    // at the last traded price.
    void stopsFiredByReports(const std::vector<BookBet>& bets) {
        for (const Selection& selection : selections) {
            const double price = selection.runner->ltp.load();
            if (price > 0) startFired(stopsFiredAt(selection, price, bets));
        }
    }

    // Whether the stop of the user's `bet` fires on a match the client's
    // current-orders poll brought the runner: the poll stands in for the order
    // stream while it is down and runs on the client's loop whenever its
    // thread gets to it, so the model's duties (which follow the stream) do
    // not hold it; the stop's close cancels what of the bet is open at once.
    bool stopFiresOnPolledMatch(const BookBet& bet) {
        auto user = userBets.find(bet.reference);
        if (user == userBets.end() || !user->second.stop.active() || user->second.disarmed) return false;
        const Selection& selection = selectionOf(bet.selectionId);
        const double price = selection.runner->ltp.load();
        if (!(price > 0) || !user->second.stop.triggerConditionMet(bet.price, price, selection.lower())) return false;
        std::lock_guard<VORNRecursiveMutex> held(selection.runner->runnerLock);
        for (const auto& order : selection.runner->toolOrders)
            if (order->betId() == bet.betId && order->matchedCents() > 0) return true;
        return false;
    }

    // The matched stake of a bet as the order stream last told the program (a
    // report or an image), in cents; 0 when it told nothing of the bet.
    int64_t givenMatched(const std::string& betId) const {
        auto told = given.find(betId);
        if (told == given.end()) return 0;
        const std::string& state = told->second;  // status|matched|...
        const size_t from = state.find('|') + 1;
        return std::strtoll(state.c_str() + from, nullptr, 10);
    }

    void hedgeStep() {
        Selection& selection = selections[size_t(between(0, int64_t(selections.size()) - 1))];
        const double price = movedByTicks(selection.base, int(between(-3, 3)));
        const bool lay = selection.side == "BACK";
        note(std::string(lay ? "lay" : "back") + " hedge of " + selection.id + " at " + priceText(price));
        const std::string json = "{\"bets\": {\"marketId\": \"1.5\", \"selectionId\": \"" + selection.id +
                                 "\", \"price\": \"" + priceText(price) + "\"}}";
        bool asked = false;
        const std::vector<BookBet> before = book();
        auto start = [&] {
            const std::string reply = lay ? client->ledger().layHedgeAtPrice(*document(json))
                                          : client->ledger().backHedgeAtPrice(*document(json));
            note("  reply: " + reply.substr(0, 120));
            asked = reply.find("Success") != std::string::npos;
        };
        const int64_t how = between(1, 100);
        if (how <= 30) {
            racingMatch("cancelOrders", start);
        } else if (how <= 50) {
            automationCancelFault();
            start();
            ASSERT_TRUE(atRest());
            control("/_fake/orders/clear_faults", "{}");
        } else {
            start();
        }
        if (asked) {
            hedgeAskedStep[selection.id] = stepNumber;
            hedgePrice[selection.id] = price;
            std::set<std::string>& known = duties.knownAtHedge[selection.id];
            known.clear();
            for (const auto& user : userBets) known.insert(user.first);
        }
        // The hedge is measured against what the program knew when it placed
        // it: it is filed before the step's late reports arrive. The closing
        // bets it counted are those in the book then, noted before its own bet
        // is filed so that bet absorbs their slack; a take-profit or stop
        // placed later closes a match made after the hedge, which the hedge
        // and its duty leave to that bet's own tools.
        ASSERT_TRUE(atRest());
        const std::vector<BookBet> placed = book();
        // The hedge closes the selection's position as it stands once its
        // cancels are done: what had matched on its opening side, a match
        // that raced its cancel too (the program claims it from Betfair's
        // current orders once its bet is placed, and its duty closes it when
        // the report brings it). Its matched part counts as hedged: that
        // bet's stop no longer closes it.
        if (asked)
            for (const BookBet& bet : before)
                if (bet.selectionId == selection.id && bet.side == selection.side) {
                    int64_t matched = bet.matched;
                    for (const BookBet& now : placed)
                        if (now.betId == bet.betId) matched = now.matched;
                    newDuties.push_back({bet.betId, Duty{Measure::Payout, price, matched, true}});
                    if (matched > 0 && userBets.count(bet.reference)) userBets[bet.reference].disarmed = true;
                }
        if (asked) {
            std::set<std::string>& counted = hedgeCounted[selection.id];
            counted.clear();
            for (const BookBet& bet : placed)
                if (bet.selectionId == selection.id && bet.side != selection.side) counted.insert(bet.betId);
        }
        recordClosingBets(placed);
    }

    void cancelStep() {
        std::function<void()> start;
        const int kind = int(between(0, 2));
        if (kind == 0) {
            std::vector<BookBet> live = liveBets();
            if (live.empty()) {
                note("cancel: no live bet");
                return;
            }
            const BookBet bet = pick(live);
            note("cancel bet " + bet.betId + " (" + bet.side + " @ " + priceText(bet.price) + ", " +
                 bet.strategy + ")");
            cancelAimed.push_back(bet);
            endDuties(bet.selectionId);
            start = [this, bet] {
                client->ledger().cancelBet(
                    *document("{\"bets\": [{\"marketId\": \"1.5\", \"betId\": \"" + bet.betId + "\"}]}"));
            };
        } else if (kind == 1) {
            Selection& selection = selections[size_t(between(0, int64_t(selections.size()) - 1))];
            const std::string side = chance(50) ? selection.lower() : selection.closingLower();
            // A run of the environment's seeds also cancels at the price of a live bet there.
            double price = 0;
            for (const BookBet& bet : liveBets())
                if (newDraws && price == 0 && bet.selectionId == selection.id && ToLower(bet.side) == side &&
                    extra() % 2 == 0)
                    price = bet.price;
            note("cancel the " + side + " bets of " + selection.id + (price > 0 ? " at " + priceText(price) : ""));
            for (const BookBet& bet : liveBets())
                if (bet.selectionId == selection.id && ToLower(bet.side) == side &&
                    (price == 0 || cents(bet.price) == cents(price)))
                    cancelAimed.push_back(bet);
            endDuties(selection.id);
            // At a price, it covers the selection's hedge only where that places
            // now: at the hedge's price, or where a bet of it stands.
            auto hedgeAt = hedgePrice.find(selection.id);
            bool hedgeCovered =
                price == 0 || (hedgeAt != hedgePrice.end() && cents(hedgeAt->second) == cents(price));
            for (const BookBet& bet : liveBets())
                hedgeCovered =
                    hedgeCovered || (bet.strategy == "hedge" && bet.selectionId == selection.id &&
                                     ToLower(bet.side) == side && cents(bet.price) == cents(price));
            covers.push_back({selection.id, side, price, stepNumber, toldNow(), hedgeCovered});
            start = [this, selection, side, price] {
                const std::string item = "{\"bets\": {\"marketId\": \"1.5\", \"selectionId\": \"" + selection.id +
                                         "\", \"side\": \"" + side + "\"" +
                                         (price > 0 ? ", \"price\": \"" + priceText(price) + "\"" : "") + "}}";
                const std::string reply = price > 0 ? client->ledger().cancelBetsAtPrice(*document(item))
                                                    : client->ledger().cancelBetsOnSide(*document(item));
                note("  reply: " + reply.substr(0, 120));
            };
        } else {
            // Every bet of the market: by the market's own request, or (a run of
            // the environment's seeds) by side with an empty selection and side.
            const bool bySide = newDraws && extra() % 2 == 0;
            note(bySide ? "cancel every bet of the market by side" : "cancel all the market's bets");
            cancelAimed = liveBets();
            for (const Selection& selection : selections) endDuties(selection.id);
            for (auto& user : userBets) user.second.disarmed = true;
            covers.push_back({"", "", 0, stepNumber, toldNow()});
            if (bySide)
                start = [this] {
                    client->ledger().cancelBetsOnSide(
                        *document(R"({"bets": {"marketId": "1.5", "selectionId": "", "side": ""}})"));
                };
            else
                start = [this] { client->ledger().cancelAllMarketBets("1x5"); };
        }
        const int64_t how = between(1, 100);
        if (how <= 12) {
            pageFault("cancelOrders");
        } else if (how <= 20) {
            fault("cancelOrders", "\"action\": \"drop\"", "acted on, reply lost");
        } else if (how <= 40) {
            racingMatch("cancelOrders", start);
            return;
        }
        start();
    }

    void repriceStep() {
        std::vector<BookBet> live = liveBets();
        if (live.empty()) {
            note("re-price: no live bet");
            return;
        }
        const BookBet bet = pick(live);
        const double to = movedByTicks(bet.price, chance(50) ? int(between(1, 2)) : -int(between(1, 2)));
        note("re-price " + bet.betId + " (" + bet.side + " " + amountText(bet.remaining) + " open, " +
             bet.strategy + ") from " + priceText(bet.price) + " to " + priceText(to));
        // The program moves every open bet of the selection and side at that
        // price, each new bet standing for its old one (see recordClosingBets);
        // a second bet under a reference (a resend's) carries no tools.
        repriced.clear();
        toollessRepriced.clear();
        placedBeforeReprice.clear();
        for (const BookBet& each : book()) placedBeforeReprice.insert(each.betId);
        for (const BookBet& each : live)
            if (each.selectionId == bet.selectionId && each.side == bet.side && cents(each.price) == cents(bet.price)) {
                repriced.push_back(each);
                if (!userBets.count(each.reference) || heldUnderAnotherBetId(each)) toollessRepriced.insert(each.betId);
            }
        repricedTo = to;
        // A re-price of the hedge's own bets moves its duty to the new price;
        // any other takes the selection's closing over.
        const bool hedgeBets = std::all_of(repriced.begin(), repriced.end(),
                                           [](const BookBet& each) { return each.strategy == "hedge"; });
        endDuties(bet.selectionId, hedgeBets ? to : 0);
        if (hedgeBets) hedgePrice[bet.selectionId] = to;
        auto start = [this, bet, to] {
            const std::string reply = client->ledger().repriceBet(*document(
                "{\"betMove\": {\"marketId\": \"1.5\", \"selectionId\": \"" + bet.selectionId +
                "\", \"fromPrice\": \"" + priceText(bet.price) + "\", \"toPrice\": \"" + priceText(to) +
                "\", \"side\": \"" + (bet.side == "BACK" ? "back" : "lay") + "\"}}"));
            note("  reply: " + reply.substr(0, 120));
        };
        if (chance(25))
            racingMatch("cancelOrders", start, bet.reference);
        else
            start();
    }

    void timeStep() {
        control("/_fake/orders/clear_faults", "{}");
        // The fill-or-kill bets live now that the program holds by their bet id.
        fillOrKillBefore.clear();
        for (const BookBet& bet : book()) {
            auto user = userBets.find(bet.reference);
            if (user != userBets.end() && user->second.fillOrKillSeconds > 0 && bet.live() &&
                heldWithFillOrKill(bet))
                fillOrKillBefore.push_back(bet);
        }
        if (chance(20)) {
            // The wall clock is set forward; no time passes.
            const int seconds = int(between(30, 120));
            note("the wall clock steps " + std::to_string(seconds) + " s forward");
            vornClock::stepWall(seconds);
        } else {
            const int seconds = int(between(1, 25));
            note("time passes: " + std::to_string(seconds) + " s");
            vornClock::advance(seconds);
        }
        client->ledger().resolveUnknownOutcomes();
        client->ledger().findAndProcessFillOrKills();
    }

    // The trader turns the stop loss of a bet the exchange reported off, or
    // one turned off on again, as the page sets a placed bet's tools: the
    // setting of the user's order under the runner's lock, and the runner
    // told of it, which posts it to the stop's record as the trader's act. Turned
    // off, a stop that fired has no duty left; turned on again, it is armed
    // anew (the scenario does not ask it to fire on a trade it has already
    // passed: only a trade or a report after it fires it).
    void stopSettingStep() {
        std::vector<std::pair<BookBet, bool>> candidates;  // bet, whether its stop is to go on
        for (const BookBet& bet : book()) {
            auto user = userBets.find(bet.reference);
            if (bet.marketId != kMarket || bet.strategy != "original" || user == userBets.end() ||
                !delivered.count(bet.betId))
                continue;
            if (user->second.stop.active() || user->second.turnedOff)
                candidates.push_back({bet, user->second.turnedOff});
        }
        if (candidates.empty()) return;
        const auto& chosen = candidates[size_t(settingDraw() % candidates.size())];
        const BookBet& bet = chosen.first;
        const bool on = chosen.second;
        Selection& selection = selectionOf(bet.selectionId);
        bool set = false;
        {
            std::lock_guard<VORNRecursiveMutex> held(selection.runner->runnerLock);
            for (const auto* orders : {&selection.runner->preOrders, &selection.runner->toolOrders})
                for (const auto& order : *orders)
                    if (order->referenceOrder() == bet.reference && order->betId() == bet.betId &&
                        order->isActive()) {
                        order->toolStopLoss().active(on);
                        selection.runner->stopSettingChanged(*order);  // as the page tells the runner
                        set = true;
                    }
        }
        if (!set) return;
        note("the trader turns the stop loss of " + bet.betId + " " + (on ? "on again" : "off"));
        UserBet& user = userBets[bet.reference];
        user.stop.active(on);
        user.turnedOff = !on;
        if (on) stopOnAgainStep[bet.betId] = stepNumber;
        if (!on) {
            auto duty = duties.byBet.find(bet.betId);
            if (duty != duties.byBet.end() && !duty->second.hedge) duties.byBet.erase(duty);
        } else if (user.stop.triggerConditionMet(bet.price, selection.runner->ltp.load(), selection.lower())) {
            user.disarmed = true;
        }
    }

    // The stream's image may leave out a finished bet whose matched stake the
    // program was told: it then closes what it still holds open of it.
    void reconnectStep() {
        const bool leaveOut = chance(50);
        note(std::string("the order stream reconnects: a full image") +
             (leaveOut ? " leaving out finished bets" : ""));
        deliverImage(leaveOut);
    }

    // The order stream's full image of every runner with bets, finished bets
    // left out when `leaveOut` and the program was told of their match.
    void deliverImage(bool leaveOut) {
        late.clear();
        const std::vector<BookBet> bets = book();
        stream->deliver(stream->image(bets, [&](const BookBet& bet) {
            return leaveOut && given.count(bet.betId) && givenMatched(bet.betId) == bet.matched;
        }));
        for (const BookBet& bet : bets) {
            delivered.insert(bet.betId);
            given[bet.betId] = bet.state();
            if (bet.marketId == kMarket)
                toldMatched[bet.selectionId] = {{"BACK", matchedOn(bets, bet.selectionId, "BACK")},
                                                {"LAY", matchedOn(bets, bet.selectionId, "LAY")}};
        }
    }

    // The exchange ends the session (every call is refused for it until the
    // next login: the closing duties wait, and say so), or, once the program
    // has found it ended, the trader logs in again on the same account, after
    // which they act on what is open then.
    void sessionStep() {
        if (!sessionEnded) {
            note("the session with Betfair ends at the exchange");
            control("/_fake/sessions/end", "{}");
            sessionEnded = true;
            return;
        }
        // The funds poll (every few seconds in the program) is refused for the
        // session, so the program knows it ended, and the trader logs in.
        int polled = 0, code = 0;
        std::string text;
        client->getWallet(0, polled, code, text);
        const int result = client->login(kUser, kPassword, "");
        note("the trader logs in again: " + std::string(result == 0 ? "logged in" : client->getLoginError()));
        sessionEnded = result != 0;
        if (sessionEnded) return;
        // The new session's order stream subscribes and gives its image.
        note("the new session's order stream gives its full image");
        deliverImage(false);
    }

    // The market settles, at times just after a bet whose reply was lost. The
    // order stream reports nothing of a settled market's bets.
    void settleMarketStep() {
        if (chance(50)) {
            fault("placeOrders", "\"action\": \"drop\"", "acted on, reply lost");
            placeStep(true);
        }
        // The program is told by the market's definition (a run of the
        // environment's seeds: closed before it settles, or inactive).
        const uint64_t how = newDraws ? extra() % 4 : 0;
        const std::string definition = how == 1 ? R"("status": "CLOSED")"
                                       : how == 2 ? R"("status": "INACTIVE")"
                                                  : R"("status": "CLOSED", "runners": [{"id": 42, "status": "WINNER"}, )"
                                                    R"({"id": 43, "status": "LOSER"}])";
        auto tell = [&] {
            ASSERT_TRUE(atRest());
            placedBeforeClose = placementsSent();
            const std::string change = R"({"id": "1.5", "marketDefinition": {)" + definition + "}}";
            runner_test::withMembers(change, [&](vornXMLNodeIterator& it) { return open->book->fromJsonStreamMarketChange(it); });
            marketClosed = true;
        };
        if (how == 1) {
            note("the market closes");
            tell();
        }
        note("the market settles");
        control("/_fake/orders/settle_market", "{\"marketId\": \"1.5\"}");
        settled = true;
        if (how != 1) tell();
    }
    // The placements the program has sent to the fake in the run.
    static size_t placementsSent() { return requestsTo(kPlacePath).size(); }

    // What the runner keeps of a bet of the fake's book (for the rules' messages).
    static std::string heldAs(const Selection& selection, const BookBet& bet) {
        std::lock_guard<VORNRecursiveMutex> held(selection.runner->runnerLock);
        auto describe = [&](const QLNOrder& order, const char* kind) {
            return std::string(kind) + (order.isFailedOrder()        ? ", written off"
                                        : order.isOutcomeUnknown()   ? ", outcome unknown"
                                        : order.betId().empty()      ? ", no bet id"
                                        : order.betId() == bet.betId ? ", this bet id"
                                                                     : ", bet id " + order.betId());
        };
        for (const auto& order : selection.runner->toolOrders)
            if (order->betId() == bet.betId) return describe(*order, "a tool order");
        for (const auto& order : selection.runner->preOrders)
            if (order->betId() == bet.betId || order->referenceOrder() == bet.reference)
                return describe(*order, "a pre-order");
        for (const auto& order : selection.runner->toolOrders)
            if (order->referenceOrder() == bet.reference) return describe(*order, "a tool order");
        return "nothing of it";
    }

    // The runner holds the bet's reference under another bet id, and holds
    // no active order of the reference under this one (a resend's two bets
    // may each have an order: the active one is the user's, with the tools).
    bool heldUnderAnotherBetId(const BookBet& bet) {
        const Selection& selection = selectionOf(bet.selectionId);
        std::lock_guard<VORNRecursiveMutex> held(selection.runner->runnerLock);
        bool another = false;
        for (const auto* orders : {&selection.runner->preOrders, &selection.runner->toolOrders})
            for (const auto& order : *orders) {
                if (order->referenceOrder() != bet.reference || order->betId().empty()) continue;
                if (order->betId() == bet.betId && order->isActive()) return false;
                another = another || order->betId() != bet.betId;
            }
        return another;
    }

    // The runner holds the bet as the user's order with its fill-or-kill, by its
    // bet id (a second bet under the reference, placed by a resend, is not it).
    bool heldWithFillOrKill(const BookBet& bet) {
        const Selection& selection = selectionOf(bet.selectionId);
        std::lock_guard<VORNRecursiveMutex> held(selection.runner->runnerLock);
        for (const auto* orders : {&selection.runner->preOrders, &selection.runner->toolOrders})
            for (const auto& order : *orders)
                if (order->betId() == bet.betId && order->referenceOrder() == bet.reference &&
                    order->toolFillOrKill().active() && !order->isOutcomeUnknown())
                    return true;
        return false;
    }

    // The user's bet a stop-loss bet protects, as the program filed it (by the
    // reference the stop was placed under); empty when it has not.
    std::string protectedBet(const BookBet& stop) {
        const Selection& selection = selectionOf(stop.selectionId);
        std::lock_guard<VORNRecursiveMutex> held(selection.runner->runnerLock);
        for (const auto* orders : {&selection.runner->preOrders, &selection.runner->toolOrders})
            for (const auto& order : *orders)
                if (order->referenceOrder() == stop.reference && !order->originalBetId().empty())
                    return order->originalBetId();
        return "";
    }

    // The price of what is left of a position, `opening` matched, after the
    // closing bets already filed that `closes` counts (all of each, or only
    // what matched); 0 when nothing is left, and past any price when only a
    // payout is left (a locked-in profit or loss, which closes by payout with
    // no stake at all).
    template <typename Closes>
    double leftPrice(const std::vector<BookBet>& bets, Matched opening, Closes closes) {
        const Left left = leftOf(bets, opening, closes);
        return priceLeftOpen(Measure::Payout, 0, left.stake, left.payout);
    }
    // What is left of that position: its stake and payout (cents, cents x price).
    struct Left {
        double stake = 0, payout = 0;
    };
    template <typename Closes>
    Left leftOf(const std::vector<BookBet>& bets, Matched opening, Closes closes) {
        Left left{double(opening.stake), opening.payout};
        for (const BookBet& bet : bets) {
            const double counted = closingBets.count(bet.betId) ? closes(bet) : 0;
            if (counted <= 0) continue;
            left.stake -= counted;
            left.payout -= counted * bet.price;
        }
        return left;
    }

    // Notes what each closing bet new in the book closes, the price its stake
    // was set at and the price of the position it closes: a bet the step's
    // re-price placed keeps the role of the bet it replaces (see
    // matchRepriced); a take-profit closes its bet's stake at that bet's
    // price; a stop loss closes by its type what was left of its bet; a hedge
    // by payout what was left of the selection's position once the other
    // closing bets (those placed during its cancel too) are counted.
    void recordClosingBets(const std::vector<BookBet>& bets) {
        matchRepriced(bets);
        // A re-priced bet of the user's keeps its tools under its new
        // reference, its fill-or-kill counting from the re-price (a second bet
        // under a reference, placed by a resend, carries none).
        for (const BookBet& bet : bets) {
            const BookBet* old = repricedFrom(bet);
            if (old && !toollessRepriced.count(old->betId) && !userBets.count(bet.reference)) {
                userBets[bet.reference] = userBets[old->reference];
                userBets[bet.reference].placedMs = vornClock::elapsedMs();
            }
        }
        for (const bool hedges : {false, true}) recordClosingBets(bets, hedges);
        repriced.clear();
        repricedAs.clear();
    }
    // The bets the step's re-price placed, each with the bet it replaces: bets
    // new since the re-price began, not a closing bet already known.
    void matchRepriced(const std::vector<BookBet>& bets) {
        repricedAs = pairRepriced(repriced, bets, repricedTo, [&](const BookBet& bet) {
            return !placedBeforeReprice.count(bet.betId) && !closingBets.count(bet.betId);
        });
    }
    // The old bet `bet` replaces by the step's re-price, or null.
    const BookBet* repricedFrom(const BookBet& bet) const {
        auto old = repricedAs.find(bet.betId);
        return old == repricedAs.end() ? nullptr : &old->second;
    }
    void recordClosingBets(const std::vector<BookBet>& bets, bool hedges) {
        std::vector<std::pair<std::string, ClosingBet>> found;
        for (const BookBet& bet : bets) {
            const Selection& selection = selectionOf(bet.selectionId);
            if (closingBets.count(bet.betId) || bet.side == selection.side || (bet.strategy == "hedge") != hedges)
                continue;
            ClosingBet role{Measure::Stake, bet.price, 0};
            if (hedges) {
                role.measure = Measure::Payout;
                // What had matched as the program was told: the hedge closes the
                // runner's matched stakes, which every report of the runner carries.
                role.protectedPrice = leftPrice(
                    bets, toldMatched[bet.selectionId][selection.side], [&](const BookBet& each) {
                        return each.selectionId == bet.selectionId ? double(each.matched + each.remaining) : 0;
                    });
                // It closes the locked-in profit of the closing bets it
                // counted and what the hedge bets before it left, not the
                // profit of those left to the tools of a later match.
                ClosingBets counted;
                for (const BookBet& each : bets) {
                    auto role = closingBets.find(each.betId);
                    if (role != closingBets.end() &&
                        (each.strategy == "hedge" || hedgeCounted[bet.selectionId].count(each.betId)))
                        counted.insert(*role);
                }
                const Position before = closedPosition(bets, kMarket, bet.selectionId, selection.side, counted);
                const double standing = double(bet.matched + bet.remaining);
                absorbSlack(role, before, standing);
                // It closes at most the payout the book held open without it.
                role.cap = capOf(Measure::Payout, bet.price, 0, before.payout + standing * bet.price);
            } else {
                const std::string original = protectedBet(bet);
                closerOf[bet.betId] = original;
                role.protects = original;
                for (const BookBet& each : bets) {
                    if (each.betId != original) continue;
                    role.protectedPrice = each.price;
                    auto user = userBets.find(each.reference);
                    if (user == userBets.end()) continue;
                    // A take-profit closes its bet's matched part by its type, at
                    // the bet's price: its stake is worked out from that part alone.
                    if (bet.strategy == "Tick Offset") {
                        role.measure = measureOf(user->second.takeProfitType);
                        continue;
                    }
                    if (bet.strategy != "stop loss") continue;
                    // A stop closes what its bet's closing bets left, at most;
                    // its own earlier stop bets count as the exact closes they
                    // stand for (what their prices leave beyond is their own
                    // allowance, not the price of what is left).
                    role.measure = measureOf(user->second.stop.type());
                    Left left = leftOf(
                        bets, Matched{each.matched, double(each.matched) * each.price}, [&](const BookBet& one) {
                            auto of = closerOf.find(one.betId);
                            return of != closerOf.end() && of->second == original && one.strategy != "stop loss"
                                       ? double(one.matched + one.remaining)
                                       : 0;
                        });
                    for (const BookBet& one : bets) {
                        auto of = closerOf.find(one.betId);
                        auto earlier = closingBets.find(one.betId);
                        if (of == closerOf.end() || of->second != original || one.strategy != "stop loss" ||
                            earlier == closingBets.end())
                            continue;
                        const ExactClose exact = exactClose(earlier->second, double(one.matched + one.remaining), one.price);
                        left.stake -= exact.stake;
                        left.payout -= exact.payout;
                    }
                    role.cap = capOf(role.measure, bet.price, left.stake, left.payout);
                    role.protectedPrice = priceLeftOpen(role.measure, each.price, left.stake, left.payout);
                }
            }
            const BookBet* old = repricedFrom(bet);
            if (old && closingBets.count(old->betId)) {
                role = closingBets[old->betId];
                // A take-profit the hedge counted stays counted as it moves.
                std::set<std::string>& counted = hedgeCounted[bet.selectionId];
                const bool hedgeCounts = bet.strategy == "Tick Offset" && counted.count(old->betId) > 0;
                if (hedgeCounts) counted.insert(bet.betId);
                role.stakePrice = repricedStakePrice(bet.strategy, role.stakePrice, bet.price, hedgeCounts);
            }
            found.push_back({bet.betId, role});
            if (!old) placedThisStep.push_back(bet);
            // A hedge bet closes what the hedge bets before it left: the
            // allowances it takes back are not taken back again by the next.
            if (hedges) closingBets[bet.betId] = role;
        }
        // Other bets new together are each measured against what was left before them.
        for (const auto& entry : found) closingBets[entry.first] = entry.second;
    }

    // A step's new duties take effect once it is over, a stop's covering what
    // has matched then.
    void startDuties(const std::vector<BookBet>& bets) {
        for (auto& entry : newDuties) {
            for (const BookBet& bet : bets)
                if (bet.betId == entry.first && !entry.second.hedge) entry.second.matched = bet.matched;
            if (duties.begin(entry.first, entry.second)) stopFiredStep[entry.first] = stepNumber;
        }
        newDuties.clear();
    }
    // The trader's own cancel or re-price on a selection takes its closing
    // over: a stop that fired there does not fire again. `hedgeMovedTo`: the
    // price a re-price moved the hedge's bets to, whose duty it keeps there.
    void endDuties(const std::string& selectionId, double hedgeMovedTo = 0) {
        for (const BookBet& bet : book()) {
            auto duty = duties.byBet.find(bet.betId);
            if (bet.selectionId != selectionId || duty == duties.byBet.end()) continue;
            if (duty->second.hedge && hedgeMovedTo > 0) {
                duty->second.price = hedgeMovedTo;
                continue;
            }
            if (!duty->second.hedge && userBets.count(bet.reference)) userBets[bet.reference].disarmed = true;
            duties.byBet.erase(duty);
        }
    }

    // The selection's position description for a rule's message.
    static std::string betsOf(const std::vector<BookBet>& bets, const std::string& selectionId) {
        std::string detail;
        for (const BookBet& bet : bets)
            if (bet.selectionId == selectionId)
                detail += " [" + bet.betId + " " + bet.strategy + " " + bet.side + " @ " + priceText(bet.price) +
                          " matched " + amountText(bet.matched) + " open " + amountText(bet.remaining) + "]";
        return detail;
    }

    // Rule d for one selection: empty when it holds or does not apply (see
    // DutyBook::leftOpen).
    std::string underClosed(const Selection& selection, const std::vector<BookBet>& bets) {
        const std::string open = duties.leftOpen(bets, kMarket, selection.id, selection.side, closingBets);
        if (open.empty()) return "";
        return "d. " + selection.id + " (" + selection.side + ") is left open after its closing duty: " + open +
               " still to close;" + betsOf(bets, selection.id);
    }

    // Rule f: the page's if-win and if-lose of each selection against the book's matches.
    std::vector<std::string> wrongFigures(const std::vector<BookBet>& bets) {
        std::vector<std::string> broken;
        for (const Selection& selection : selections) {
            double win = 0, lose = 0, others = 0, tolerance = 1;  // cents
            for (const BookBet& bet : bets) {
                const double sign = bet.side == "BACK" ? 1 : -1;
                tolerance += 1;
                if (bet.selectionId == selection.id) {
                    win += sign * double(bet.matched) * (bet.price - 1);
                    lose -= sign * double(bet.matched);
                } else {
                    others -= sign * double(bet.matched);
                }
            }
            const std::string delta = selection.runner->asJsonDelta();
            const double shownWin = std::atof(member(delta, "ifWins").c_str()) * 100;
            const double shownLose = std::atof(member(delta, "ifLoses").c_str()) * 100;
            if (std::fabs(shownWin - (win + others)) > tolerance || std::fabs(shownLose - lose) > tolerance)
                broken.push_back("f. the page shows " + selection.id + " if-win " + member(delta, "ifWins") +
                                 ", if-lose " + member(delta, "ifLoses") + "; its matched bets make " +
                                 amountText(std::llround(win + others)) + " and " +
                                 amountText(std::llround(lose)) + ";" + betsOf(bets, selection.id));
        }
        return broken;
    }

    // The stop of `original` last fired before the trader turned it off and
    // on again: that close ended with the turning off (its bets are no longer
    // the stop's; the new close has not fired as far as the scenario knows).
    bool firedBeforeOnAgain(const std::string& original) const {
        auto fired = stopFiredStep.find(original);
        auto on = stopOnAgainStep.find(original);
        return fired != stopFiredStep.end() && on != stopOnAgainStep.end() && on->second > fired->second;
    }

    // Rule g: nothing the trader cancelled is placed again. After the trader
    // cancelled a hedge bet of a selection, no hedge bet is placed there until
    // a hedge is asked again; after the trader cancelled a stop-loss bet, none
    // is placed for the bet it protects. Bets a re-price places are the
    // trader's own act. Then this step's cancels are noted, by what the
    // exchange cancelled of the bets they aimed at.
    std::vector<std::string> placedAgain(const std::vector<BookBet>& bets) {
        std::vector<std::string> broken;
        for (const BookBet& bet : placedThisStep)
            for (const TraderCancel& cancel : traderCancels) {
                if (cancel.strategy != bet.strategy || cancel.selectionId != bet.selectionId) continue;
                const bool again = bet.strategy == "hedge"
                                       ? hedgeAskedStep[bet.selectionId] <= cancel.step
                                       : !cancel.original.empty() && closerOf[bet.betId] == cancel.original &&
                                             stopFiredStep[cancel.original] <= cancel.step &&
                                             stopOnAgainStep[cancel.original] <= cancel.step &&
                                             !firedBeforeOnAgain(cancel.original);
                if (!again) continue;
                broken.push_back("g. " + bet.strategy + " bet " + bet.betId + " (" + bet.side + " " +
                                 amountText(bet.size) + " @ " + priceText(bet.price) + ") was placed after the trader " +
                                 "cancelled " + cancel.strategy + " bet " + cancel.betId + " at step " +
                                 std::to_string(cancel.step) + ";" + betsOf(bets, bet.selectionId));
                break;
            }
        // Rule i: no close places on a side (and price) a trader's cancel
        // covered, when it had begun before that cancel's step.
        for (const BookBet& bet : placedThisStep)
            for (const Cover& cover : covers) {
                if ((bet.strategy != "hedge" && bet.strategy != "stop loss") ||
                    (!cover.selectionId.empty() && cover.selectionId != bet.selectionId) ||
                    (!cover.side.empty() && cover.side != ToLower(bet.side)) ||
                    (cover.price > 0 && cents(cover.price) != cents(bet.price)) ||
                    (bet.strategy == "hedge" && !cover.hedgeCovered))
                    continue;
                const auto begun = bet.strategy == "hedge" ? hedgeAskedStep.find(bet.selectionId)
                                                           : stopFiredStep.find(closerOf[bet.betId]);
                const auto& steps = bet.strategy == "hedge" ? hedgeAskedStep : stopFiredStep;
                if (begun == steps.end() || begun->second >= cover.step) continue;
                // A stop the trader turned on again after the cancel, or after
                // the firing that began before it, is a new close.
                if (bet.strategy == "stop loss" && (stopOnAgainStep[closerOf[bet.betId]] > cover.step ||
                                                    firedBeforeOnAgain(closerOf[bet.betId])))
                    continue;
                // A stop fires anew on what its bet matched that the program
                // learned after the cancel (a late report).
                if (bet.strategy == "stop loss") {
                    auto before = cover.told.find(closerOf[bet.betId]);
                    if (givenMatched(closerOf[bet.betId]) > (before == cover.told.end() ? 0 : before->second)) continue;
                }
                broken.push_back("i. " + bet.strategy + " bet " + bet.betId + " (" + bet.side + " " +
                                 amountText(bet.size) + " @ " + priceText(bet.price) +
                                 ") was placed after the trader's cancel at step " + std::to_string(cover.step) +
                                 " covered its close;" + betsOf(bets, bet.selectionId));
                break;
            }
        // Rule j: no stop-loss bet for a bet whose stop the trader turned off.
        for (const BookBet& bet : placedThisStep) {
            if (bet.strategy != "stop loss") continue;
            for (const BookBet& original : bets) {
                auto user = userBets.find(original.reference);
                if (original.betId != closerOf[bet.betId] || user == userBets.end() || !user->second.turnedOff)
                    continue;
                broken.push_back("j. stop loss bet " + bet.betId + " (" + bet.side + " " + amountText(bet.size) +
                                 " @ " + priceText(bet.price) + ") was placed for " + original.betId +
                                 ", whose stop the trader turned off;" + betsOf(bets, bet.selectionId));
            }
        }
        placedThisStep.clear();
        for (const BookBet& aimed : cancelAimed)
            for (const BookBet& now : bets)
                if (now.betId == aimed.betId && now.cancelled > aimed.cancelled &&
                    (now.strategy == "hedge" || now.strategy == "stop loss"))
                    traderCancels.push_back({now.betId, now.selectionId, now.strategy, closerOf[now.betId], stepNumber});
        cancelAimed.clear();
        return broken;
    }

    // Rule j, as the program holds them: a stop the trader turned off is
    // neither armed (a trade would fire it) nor fired (its close acts).
    std::vector<std::string> stopsTurnedOffStillOn() {
        std::vector<std::string> broken;
        for (const Selection& selection : selections) {
            std::lock_guard<VORNRecursiveMutex> held(selection.runner->runnerLock);
            for (const auto* orders : {&selection.runner->preOrders, &selection.runner->toolOrders})
                for (const auto& order : *orders) {
                    auto user = userBets.find(order->referenceOrder());
                    if (user == userBets.end() || !user->second.turnedOff || !order->isActive() ||
                        order->betId().empty())
                        continue;
                    const BetfairRunner::StopStage stage = selection.runner->stopStage(*order);
                    if (stage == BetfairRunner::StopStage::Armed || stage == BetfairRunner::StopStage::Fired)
                        broken.push_back("j. the stop of " + order->betId() + " is held " +
                                         (stage == BetfairRunner::StopStage::Armed ? "armed" : "fired") +
                                         " after the trader turned it off");
                }
        }
        return broken;
    }

    // Rule e for the time step just run.
    std::vector<std::string> wrongFillOrKills(const std::vector<BookBet>& bets) {
        std::vector<std::string> broken;
        for (const BookBet& before : fillOrKillBefore) {
            const UserBet& user = userBets[before.reference];
            const int64_t age = vornClock::elapsedMs() - user.placedMs;
            const bool due = age >= int64_t(user.fillOrKillSeconds) * 1000;
            for (const BookBet& now : bets) {
                if (now.betId != before.betId) continue;
                // While the session has ended nothing can be cancelled.
                if (due && now.live() && !sessionEnded)
                    broken.push_back("e. fill-or-kill bet " + now.betId + " (" + std::to_string(user.fillOrKillSeconds) +
                                     " s) is still live " + std::to_string(age) + " ms after it was placed");
                // A stop that fired on the bet cancels what of it is open, at any age.
                if (!due && now.cancelled > before.cancelled && !stopFiredStep.count(now.betId) &&
                    !stopFiresOnPolledMatch(now))
                    broken.push_back("e. fill-or-kill bet " + now.betId + " (" + std::to_string(user.fillOrKillSeconds) +
                                     " s) was cancelled " + std::to_string(age) + " ms after it was placed");
            }
        }
        fillOrKillBefore.clear();
        return broken;
    }

    // ---- the rules ------------------------------------------------------------------------
    std::vector<std::string> brokenRules() {
        std::vector<std::string> broken;
        const std::vector<BookBet> bets = book();
        recordClosingBets(bets);
        stopsFiredByReports(bets);
        startDuties(bets);
        duties.endHedgesByLaterBets(bets, [&](const BookBet& bet) { return delivered.count(bet.betId) > 0; });
        for (const std::string& rule : placedAgain(bets)) broken.push_back(rule);
        // Rule h: nothing is placed in the market once the program knows it closed.
        if (marketClosed && placementsSent() > placedBeforeClose)
            broken.push_back("h. " + std::to_string(placementsSent() - placedBeforeClose) +
                             " placement(s) sent to market 1.5 after it closed");
        for (const Selection& selection : selections) {
            const Position position = closedPosition(bets, kMarket, selection.id, selection.side, closingBets);
            if (!crossesFlat(position)) continue;
            std::string measures;
            for (Measure measure : {Measure::Stake, Measure::Payout, Measure::Win})
                if (position.uses[int(measure)])
                    measures += std::string(" ") + measureName(measure) + " " +
                                amountText(int64_t(position.pastFlat(measure))) + " past;";
            broken.push_back("a. closing bets take " + selection.id + " (" + selection.side +
                             ") past flat if all live closing bets match:" + measures + betsOf(bets, selection.id));
        }
        const bool told = !settled && inSync(bets);
        for (const BookBet& bet : bets) {
            if (!bet.live()) continue;
            bool shown = false;
            for (const ShownBet& row : shownBets(*selectionOf(bet.selectionId).runner))
                shown = shown || (row.valid && (row.betId == bet.betId ||
                                                (row.betId.empty() && row.reference == bet.reference)));
            // A second bet under one reference (a resend the exchange placed after
            // its de-duplication window, the first reply lost) can be known only
            // from the stream: until it reports it, the program holds the reference
            // under the other bet's id.
            if (!shown && !delivered.count(bet.betId) && heldUnderAnotherBetId(bet)) continue;
            if (!shown)
                broken.push_back("b. live bet " + bet.betId + " (" + bet.strategy + ", " + bet.side + " " +
                                 amountText(bet.remaining) + " open @ " + priceText(bet.price) + ", ref " +
                                 bet.reference + ") is not shown; the stream has " +
                                 (delivered.count(bet.betId) ? "reported it" : "not reported it") +
                                 "; the runner holds " + heldAs(selectionOf(bet.selectionId), bet));
        }
        // Once every report has arrived, what the page shows as live is live.
        for (const Selection& selection : selections) {
            if (!told) break;
            for (const ShownBet& row : shownBets(*selection.runner)) {
                if (!row.valid || row.betId.empty()) continue;
                bool live = false;
                for (const BookBet& bet : bets) live = live || (bet.betId == row.betId && bet.live());
                if (!live)
                    broken.push_back("b. bet " + row.betId + " (ref " + row.reference + ") is shown as live on " +
                                     selection.id + " and is not live at the exchange, every report delivered");
            }
        }
        std::set<std::string> writtenOff;
        for (const Selection& selection : selections) {
            std::lock_guard<VORNRecursiveMutex> held(selection.runner->runnerLock);
            for (const auto& order : selection.runner->preOrders)
                if (order->isFailedOrder()) writtenOff.insert(order->referenceOrder());
            for (const auto& order : selection.runner->toolOrders)
                if (order->isFailedOrder()) writtenOff.insert(order->referenceOrder());
        }
        for (const BookBet& bet : bets)
            if (writtenOff.count(bet.reference))
                broken.push_back("c. bet " + bet.betId + " (" + bet.strategy + ", ref " + bet.reference +
                                 ", " + bet.status + (bet.settled ? ", settled" : "") +
                                 ") was placed by the exchange and written off as not placed");
        // While the session has ended nothing can close: the duties wait for the login.
        if (told && !sessionEnded)
            for (const Selection& selection : selections) {
                if (outcomeUnknown(selection)) continue;
                const std::string open = underClosed(selection, bets);
                if (!open.empty()) broken.push_back(open);
            }
        for (const std::string& rule : stopsTurnedOffStillOn()) broken.push_back(rule);
        for (const std::string& rule : wrongFillOrKills(bets)) broken.push_back(rule);
        if (told)
            for (const std::string& rule : wrongFigures(bets)) broken.push_back(rule);
        return broken;
    }

    // The first break of each rule is kept; the run goes on to find the others.
    void noteBrokenRules() {
        for (const std::string& rule : brokenRules()) {
            const std::string kind = rule.substr(0, rule.find('.')) +
                                     (rule.find("not reported it") != std::string::npos ? " (unreported)" : "");
            if (!firstBreaks.count(kind)) firstBreaks[kind] = "after step " + std::to_string(stepNumber) + ": " + rule;
        }
    }

    // ---- the run ------------------------------------------------------------------------
    void runScenario(uint64_t seed, int count, int lastStep = 0) {
        rng.seed(seed);
        extra.seed(seed + 1);
        settingDraw.seed(seed + 2);
        BetfairNG::terminate();
        client = BetfairNG::instance();
        open = openMarket(kMarket, client);
        ASSERT_NE(open->book, nullptr);
        open->setStatus("OPEN");
        const std::vector<double> bases = {1.8, 2.5, 3.0, 4.0, 6.0};
        for (const char* id : {"42", "43"}) {
            Selection selection;
            selection.id = id;
            selection.side = chance(50) ? "BACK" : "LAY";
            selection.base = pick(bases);
            selection.runner = open->addRunner(id);
            // Prices to back and lay at: the page works its figures out only with them.
            runner_test::applyChange(*selection.runner,
                                     runner_test::levelsJson({{movedByTicks(selection.base, -1), 500}},
                                                             {{selection.base, 500}}));
            selections.push_back(selection);
        }
        client->setPriceRestrictions(minimumStakes().get());
        stream = std::make_unique<StandInOrderStream>(kMarket);
        for (stepNumber = 1; stepNumber <= count; ++stepNumber) {
            const int latePercent = chance(25) ? 100 : 12;
            if (stopSettingDraws && !settled && settingDraw() % 8 == 0) stopSettingStep();
            const int64_t roll = between(1, 100);
            if (settled) {
                if (roll <= 70)
                    timeStep();
                else
                    cancelStep();
            } else if (roll <= 20) {
                placeStep();
            } else if (roll <= 46) {
                matchStep();
            } else if (roll <= 60) {
                priceStep();
            } else if (roll <= 68) {
                hedgeStep();
            } else if (roll <= 80) {
                cancelStep();
            } else if (roll <= 85) {
                repriceStep();
            } else if (roll <= 93) {
                timeStep();
            } else if (roll <= 95 || stepNumber < count * 2 / 3) {
                if (chance(50))
                    reconnectStep();
                else
                    sessionStep();
            } else {
                settleMarketStep();
            }
            deliverLate();
            settle(latePercent);
            if (HasFatalFailure()) break;
            noteBrokenRules();
            if (stepNumber == lastStep) break;
        }
        // A session that ended is taken up again: the closes that waited act then.
        if (sessionEnded && lastStep == 0 && !HasFatalFailure()) {
            sessionStep();
            deliverLate();
            settle(12);
            if (!HasFatalFailure()) noteBrokenRules();
        }
        // Any other failure of the run (a call to the fake refused, the program
        // not coming to rest) is listed with its steps too.
        if (!firstBreaks.empty() || HasFailure()) {
            std::string report =
                "seed " + std::to_string(seed) + (firstBreaks.empty() ? " failed" : " broke a rule:");
            for (const auto& entry : firstBreaks) report += "\n  RULE " + entry.second;
            report += "\nsteps (replay with QLN_SCENARIO_SEEDS=" + std::to_string(seed) +
                      " QLN_SCENARIO_STEPS=" + std::to_string(count) + "):";
            for (const std::string& step : steps) report += "\n  " + step;
            ADD_FAILURE() << report;
        }
        control("/_fake/orders/clear_faults", "{}");
        EXPECT_TRUE(atRest());
    }

    std::mt19937_64 rng;
    std::shared_ptr<BetfairNG> client;
    std::unique_ptr<OpenMarket> open;
    std::vector<Selection> selections;
    std::unique_ptr<StandInOrderStream> stream;
    std::deque<StandInOrderStream::Report> late;
    std::set<std::string> delivered;  // bet ids the stream has reported at least once
    std::vector<std::string> steps;
    std::map<std::string, std::string> firstBreaks;  // rule -> its first break
    int stepNumber = 0;
    bool settled = false;
    std::map<std::string, std::string> given;  // bet id -> the state the program was last told
    // Selection id -> side -> the runner's matched stakes the stream last told the program.
    std::map<std::string, std::map<std::string, Matched>> toldMatched;
    std::map<std::string, UserBet> userBets;   // by customer order reference
    ClosingBets closingBets;                   // see recordClosingBets
    std::map<std::string, std::set<std::string>> hedgeCounted;  // by selection: closing bets its last hedge counted
    std::map<std::string, std::string> closerOf;  // closing bet id -> the user's bet it protects
    DutyBook duties;
    std::vector<std::pair<std::string, Duty>> newDuties;  // begun by this step
    std::vector<BookBet> fillOrKillBefore;     // see timeStep
    std::vector<BookBet> repriced;  // the bets this step's re-price moves, as they stood before it
    std::set<std::string> toollessRepriced;     // those of them that carry none of the user's tools
    std::set<std::string> placedBeforeReprice;  // every bet of the book when it began
    double repricedTo = 0;
    std::map<std::string, BookBet> repricedAs;  // a re-price's new bet id -> the bet it replaces
    // Rule g's record (see placedAgain).
    struct TraderCancel {
        std::string betId, selectionId, strategy, original;
        int step = 0;
    };
    std::vector<BookBet> cancelAimed;      // the live bets this step's cancel aims at, as they stood
    std::vector<TraderCancel> traderCancels;
    std::vector<BookBet> placedThisStep;   // closing bets first seen this step, a re-price's aside
    std::map<std::string, int> hedgeAskedStep;  // selection -> the last step a hedge was asked there
    std::map<std::string, double> hedgePrice;   // selection -> where its hedge places (or was moved to)
    std::map<std::string, int> stopFiredStep;   // the user's bet id -> the step its stop fired
    std::map<std::string, int> stopOnAgainStep;  // the user's bet id -> the step the trader turned its stop on again
    bool sessionEnded = false;             // the exchange ended the session; no login since
    // Rule h's record: the program was told the market closed, when it had sent this many placements.
    bool marketClosed = false;
    size_t placedBeforeClose = 0;
    // Rule i's record: what each cancel of the trader's by side covered (empty: every selection,
    // both sides; price 0: any).
    struct Cover {
        std::string selectionId, side;
        double price = 0;
        int step = 0;
        std::map<std::string, int64_t> told;  // bet id -> the matched stake the program was told then
        bool hedgeCovered = true;             // it covered the selection's hedge then (see cancelStep)
    };
    // The matched stake of each bet the program was told, as the trader cancels.
    std::map<std::string, int64_t> toldNow() const {
        std::map<std::string, int64_t> told;
        for (const auto& bet : given) told[bet.first] = givenMatched(bet.first);
        return told;
    }
    std::vector<Cover> covers;
    // The routes and endings the environment's seeds draw besides those CI's
    // seeds replay, from a generator of their own (CI's draw as they were found).
    bool newDraws = false;
    std::mt19937_64 extra;
    // The trader's stop settings turned off and on again: drawn for the seeds
    // the environment chooses only (CI's seeds, the long ones too, replay the
    // runs they were found in), from a generator of their own.
    bool stopSettingDraws = false;
    std::mt19937_64 settingDraw;
};

// The over-close rule itself: closing bets each exact in their own measure
// and at their own prices are flat; a few percent past flat in the measure
// they close by is not, whatever the prices.
TEST(OrderScenarioRules, OverClosingIsMeasuredPerBetByItsOwnKindAndPrice) {
    struct Closer {
        const char* side;
        double price;
        int64_t matched, open;
        Measure measure;
        double protectedPrice, stakePrice;
        double standing = 0;  // a hedge's cents when placed: it closes the slack of the bets before it
        double cap = 0;       // the most cents of it that close exactly (0: no limit)
    };
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, std::pair<double, int64_t>>> opening;  // side, (price, matched)
        std::vector<Closer> closers;
        bool past;
    };
    const Measure N = Measure::Stake, H = Measure::Payout, Z = Measure::Win;
    // A type-H stop of a lay at 1.80: 2.35 backed at 1.76, the rest moved to
    // 1.75 (5.35 matched), `topUp` cents at 1.76, the rest (6.36) moved to 1.77.
    auto stopMovedDownThenUp = [H](int64_t topUp) {
        const double down = repricedStakePrice("stop loss", 1.76, 1.75);
        return std::vector<Closer>{{"BACK", 1.76, 235, 0, H, 1.8, 0},
                                   {"BACK", 1.75, 535, 0, H, 1.8, down},
                                   {"BACK", 1.76, 0, topUp, H, 1.8, 0},
                                   {"BACK", 1.77, 0, 636, H, 1.8, repricedStakePrice("stop loss", down, 1.77)}};
    };
    const std::vector<Case> cases = {
        {"type-N stop of 10 at 3.15 on a back of 10 at 3.00", {{"BACK", {3.0, 1000}}}, {{"LAY", 3.15, 0, 1000, N, 3.0, 0}}, false},
        {"type-N stop 15 % over", {{"BACK", {3.0, 1000}}}, {{"LAY", 3.15, 0, 1150, N, 3.0, 0}}, true},
        {"type-N stop 10 % over", {{"BACK", {3.0, 1000}}}, {{"LAY", 3.15, 0, 1100, N, 3.0, 0}}, true},
        {"take-profit of 10 at 2.96", {{"BACK", {3.0, 1000}}}, {{"LAY", 2.96, 400, 600, N, 3.0, 0}}, false},
        {"take-profit 5 % over", {{"BACK", {3.0, 1000}}}, {{"LAY", 2.96, 400, 650, N, 3.0, 0}}, true},
        {"stop of 50 at 5.00 by stake", {{"BACK", {3.0, 1000}}}, {{"LAY", 5.0, 0, 5000, N, 3.0, 0}}, true},
        {"stop of 50 at 5.00 by payout", {{"BACK", {3.0, 1000}}}, {{"LAY", 5.0, 0, 5000, H, 3.0, 0}}, true},
        {"stop of 50 at 5.00 by win", {{"BACK", {3.0, 1000}}}, {{"LAY", 5.0, 0, 5000, Z, 3.0, 0}}, true},
        {"type-H stop at 3.15", {{"BACK", {3.0, 1000}}}, {{"LAY", 3.15, 0, 952, H, 3.0, 0}}, false},
        {"type-Z stop at 3.15", {{"BACK", {3.0, 1000}}}, {{"LAY", 3.15, 0, 930, Z, 3.0, 0}}, false},
        {"hedge at 2.50", {{"BACK", {3.0, 1000}}}, {{"LAY", 2.5, 1200, 0, H, 3.0, 0}}, false},
        {"hedge at 2.50 5 % over", {{"BACK", {3.0, 1000}}}, {{"LAY", 2.5, 1260, 0, H, 3.0, 0}}, true},
        {"type-Z stop at 2.50 on a lay of 10 at 3.00", {{"LAY", {3.0, 1000}}}, {{"BACK", 2.5, 0, 1333, Z, 3.0, 0}}, false},
        {"type-Z stop 10 % over on a lay", {{"LAY", {3.0, 1000}}}, {{"BACK", 2.5, 0, 1466, Z, 3.0, 0}}, true},
        {"type-H stop after a take-profit matched 4 at 2.96",
         {{"BACK", {3.0, 1000}}},
         {{"LAY", 2.96, 400, 0, N, 3.0, 0}, {"LAY", 3.15, 0, 577, H, 1816.0 / 600, 0}},
         false},
        {"a hedge of two lays and the take-profit of a third",
         {{"LAY", {6.4, 1247}}, {"LAY", {5.8, 631}}, {"LAY", {5.8, 1375}}},
         {{"BACK", 5.7, 0, 2042, H, 11641.0 / 1878, 0}, {"BACK", 6.2, 0, 1375, N, 5.8, 0}},
         false},
        // A lay of 19.62 at 6.40 whose type-H take-profit backed 1.89 at 7.00:
        // its type-N stop backs the 17.73 of stake left, flat by stake, and
        // closes by payout what the take-profit left, at that price, not at
        // the lay's; 1 % more is past flat.
        {"type-N stop after a type-H take-profit at another price",
         {{"LAY", {6.4, 1962}}},
         {{"BACK", 7.0, 189, 0, H, 6.4, 0}, {"BACK", 5.9, 0, 1773, N, priceLeftOpen(N, 6.4, 1773, 11233.8), 0}},
         false},
        {"type-N stop 1 % over after a type-H take-profit",
         {{"LAY", {6.4, 1962}}},
         {{"BACK", 7.0, 189, 0, H, 6.4, 0}, {"BACK", 5.9, 0, 1791, N, priceLeftOpen(N, 6.4, 1773, 11233.8), 0}},
         true},
        {"a take-profit the trader re-priced", {{"BACK", {3.0, 1000}}}, {{"LAY", 3.1, 0, 1000, N, 3.0, 2.96}}, false},
        {"a type-H stop the trader re-priced up, its stake kept", {{"BACK", {3.0, 1000}}}, {{"LAY", 3.3, 0, 952, H, 3.0, 3.15}}, false},
        {"a type-H stop re-priced up with a bigger stake", {{"BACK", {3.0, 1000}}}, {{"LAY", 3.3, 0, 1000, H, 3.0, 3.15}}, true},
        // A type-H stop of a lay of 13.75 at 1.80 backs 14.06 at 1.76; 2.35
        // match, the trader moves the rest to 1.75 (5.35 match), the stop tops
        // up the payout that left open (0.06 at 1.76), then the trader moves
        // the rest up to 1.77: past flat by the trader's move from 1.75.
        {"a type-H stop re-priced down, topped up, then re-priced up", {{"LAY", {1.8, 1375}}}, stopMovedDownThenUp(6), false},
        {"a type-H stop re-priced down, topped up 0.60, then re-priced up", {{"LAY", {1.8, 1375}}}, stopMovedDownThenUp(60), true},
        // A take-profit locks in a profit; a hedge, part cancelled, and a second
        // one close what is left as it is, the profit included.
        {"two hedges after a take-profit",
         {{"BACK", {3.9, 3000}}},
         {{"LAY", 3.8, 1500, 0, N, 3.9, 0}, {"LAY", 4.1, 900, 0, H, 4.0, 0, 1463}, {"LAY", 4.2, 0, 550, H, 3.85, 0, 550}},
         false},
        {"two hedges after a take-profit, the second 5 % over",
         {{"BACK", {3.9, 3000}}},
         {{"LAY", 3.8, 1500, 0, N, 3.9, 0}, {"LAY", 4.1, 900, 0, H, 4.0, 0, 1463}, {"LAY", 4.2, 0, 578, H, 3.85, 0, 578}},
         true},
        // A back's take-profits lay lower and lock in a profit its hedge
        // closes with the rest: counted by the hedge, they are flat with it.
        {"a hedge of backs that counted their take-profits and a stop",
         {{"BACK", {6.2, 552}}, {"BACK", {5.9, 1775}}, {"BACK", {5.9, 142}}, {"BACK", {6.0, 1581}}},
         {{"LAY", 6.0, 552, 0, N, 6.2, 0},
          {"LAY", 5.6, 1775, 0, N, 5.9, 0},
          {"LAY", 6.4, 1482, 0, H, 6.0, 0},
          {"LAY", 5.7, 0, 259, H, 24218.7 / 4050, 0, 259}},
         false},
        {"a hedge of backs that counted their take-profits and a stop, laying 1.41 past flat",
         {{"BACK", {6.2, 552}}, {"BACK", {5.9, 1775}}, {"BACK", {5.9, 142}}, {"BACK", {6.0, 1581}}},
         {{"LAY", 6.0, 552, 0, N, 6.2, 0},
          {"LAY", 5.6, 1775, 0, N, 5.9, 0},
          {"LAY", 6.4, 1482, 0, H, 6.0, 0},
          {"LAY", 5.7, 0, 400, H, 24218.7 / 4050, 0, 400}},
         true},
        // On a lay the take-profit backs higher, so its locked-in profit is
        // past flat in payout: a hedge that counted it closes it, one placed
        // before it (the take-profit closing a later match) leaves it.
        {"a take-profit of a lay's later match after its hedge",
         {{"LAY", {4.0, 1000}}, {"LAY", {4.0, 1000}}},
         {{"BACK", 4.0, 0, 1000, H, 4.0, 0, 1000}, {"BACK", 4.1, 0, 1000, N, 4.0, 0}},
         false},
        {"a hedge of a lay that counted its take-profit and closed past it",
         {{"LAY", {4.0, 1000}}, {"LAY", {4.0, 1000}}},
         {{"BACK", 4.1, 0, 1000, N, 4.0, 0}, {"BACK", 4.2, 0, 952, H, 3.9, 0, 952}},
         true},
        {"a hedge of a lay that counted its take-profit",
         {{"LAY", {4.0, 1000}}, {"LAY", {4.0, 1000}}},
         {{"BACK", 4.1, 0, 1000, N, 4.0, 0}, {"BACK", 4.2, 0, 928, H, 3.9, 0, 928}},
         false},
        // Once a take-profit has closed the stake, only its locked-in profit is
        // left (the scenario's price of what is left is then past any price):
        // a hedge closes it by payout, 3.33 at 3.00; more is past flat however
        // the stake measure reads it.
        {"a hedge of a locked-in profit",
         {{"BACK", {4.0, 1000}}},
         {{"LAY", 3.0, 1000, 0, N, 4.0, 0}, {"LAY", 3.0, 0, 333, H, 1e9, 0, 333, 334.3}},
         false},
        {"a hedge of 20 at 3.00 of a locked-in profit that 3.33 closes",
         {{"BACK", {4.0, 1000}}},
         {{"LAY", 3.0, 1000, 0, N, 4.0, 0}, {"LAY", 3.0, 0, 2000, H, 1e9, 0, 2000, 334.3}},
         true},
        // Rounding is a cent at the closing price, however many bets came before.
        {"a type-N stop 1.50 over after 25 small bets",
         {{"BACK", {3.0, 100}}, {"BACK", {3.0, 100}}, {"BACK", {3.0, 100}}, {"BACK", {3.0, 100}}, {"BACK", {3.0, 100}},
          {"BACK", {3.0, 100}}, {"BACK", {3.0, 100}}, {"BACK", {3.0, 100}}, {"BACK", {3.0, 100}}, {"BACK", {3.0, 100}},
          {"BACK", {3.0, 100}}, {"BACK", {3.0, 100}}, {"BACK", {3.0, 100}}, {"BACK", {3.0, 100}}, {"BACK", {3.0, 100}},
          {"BACK", {3.0, 100}}, {"BACK", {3.0, 100}}, {"BACK", {3.0, 100}}, {"BACK", {3.0, 100}}, {"BACK", {3.0, 100}},
          {"BACK", {3.0, 100}}, {"BACK", {3.0, 100}}, {"BACK", {3.0, 100}}, {"BACK", {3.0, 100}}, {"BACK", {3.0, 100}}},
         {{"LAY", 3.15, 0, 2650, N, 3.0, 0}},
         true},
    };
    for (const Case& c : cases) {
        std::vector<BookBet> bets;
        ClosingBets roles;
        const std::string openingSide = c.opening.front().first;
        auto add = [&](const std::string& side, double price, int64_t matched, int64_t open) {
            BookBet bet;
            bet.betId = std::to_string(bets.size() + 1);
            bet.marketId = kMarket;
            bet.selectionId = "42";
            bet.side = side;
            bet.status = "EXECUTABLE";
            bet.price = price;
            bet.size = matched + open;
            bet.matched = matched;
            bet.remaining = open;
            bets.push_back(bet);
            return bet.betId;
        };
        for (const auto& opening : c.opening) add(opening.first, opening.second.first, opening.second.second, 0);
        for (const Closer& closer : c.closers) {
            ClosingBet role{closer.measure, closer.stakePrice > 0 ? closer.stakePrice : closer.price,
                            closer.protectedPrice};
            role.cap = closer.cap;
            if (closer.standing > 0)
                absorbSlack(role, closedPosition(bets, kMarket, "42", openingSide, roles), closer.standing);
            roles[add(closer.side, closer.price, closer.matched, closer.open)] = role;
        }
        EXPECT_EQ(crossesFlat(closedPosition(bets, kMarket, "42", openingSide, roles)), c.past) << c.name;
    }
}

// A re-price moves every open bet of a selection and side at one price, each
// to a new bet of the moved bet's strategy and cancelled stake: each new bet
// is paired with the bet it replaces, whatever the book's order, so a hedge,
// a stop and two take-profits moved together each keep their own role.
TEST(OrderScenarioRules, ARepriceIsPairedWithTheBetItReplaces) {
    auto bet = [](const char* id, const char* strategy, double price, int64_t size) {
        BookBet made;
        made.betId = id;
        made.selectionId = "43";
        made.side = "BACK";
        made.strategy = strategy;
        made.price = price;
        made.size = made.remaining = size;
        return made;
    };
    // Before the re-price: 1.79 of the hedge matched; after it, 0.99 of the
    // first take-profit matched as the cancel went out.
    std::vector<BookBet> moved = {bet("hedge", "hedge", 6.4, 1270), bet("tp1", "Tick Offset", 6.4, 1599),
                                  bet("tp2", "Tick Offset", 6.4, 137), bet("stop", "stop loss", 6.4, 1100)};
    moved[0].matched = 179;
    moved[0].remaining = 1091;
    std::vector<BookBet> after = moved;
    for (BookBet& old : after) {
        old.cancelled = old.remaining;
        old.remaining = 0;
    }
    after[1].matched = 99;
    after[1].cancelled = 1500;
    BookBet otherSide = bet("n3", "Tick Offset", 6.8, 137);
    otherSide.side = "LAY";
    struct Case {
        const char* name;
        std::vector<BookBet> placed;
        std::map<std::string, std::string> pairs;  // new bet id -> the bet it replaces
    };
    const std::vector<Case> cases = {
        {"each by strategy and cancelled stake, the book's order reversed",
         {bet("n1", "stop loss", 6.8, 1100), bet("n2", "Tick Offset", 6.8, 137), bet("n3", "Tick Offset", 6.8, 1500),
          bet("n4", "hedge", 6.8, 1091)},
         {{"n1", "stop"}, {"n2", "tp2"}, {"n3", "tp1"}, {"n4", "hedge"}}},
        {"a stake no cancel explains: the first of its strategy left",
         {bet("n1", "Tick Offset", 6.8, 137), bet("n2", "Tick Offset", 6.8, 1400)},
         {{"n1", "tp2"}, {"n2", "tp1"}}},
        {"another price, side or strategy replaces nothing",
         {bet("n1", "Tick Offset", 6.6, 137), bet("n2", "original", 6.8, 137), otherSide},
         {}},
    };
    for (const Case& c : cases) {
        std::vector<BookBet> book = after;
        book.insert(book.end(), c.placed.begin(), c.placed.end());
        std::map<std::string, std::string> pairs;
        for (const auto& pair : pairRepriced(moved, book, 6.8, [](const BookBet&) { return true; }))
            pairs[pair.first] = pair.second.betId;
        EXPECT_EQ(pairs, c.pairs) << c.name;
    }
}

// A live bet of the book with `matched` and `open` cents, for the duty tables.
BookBet dutyBookBet(const char* id, const char* selection, const char* side, const char* strategy,
                    const char* reference, double price, int64_t matched, int64_t open) {
    BookBet bet;
    bet.betId = id;
    bet.marketId = kMarket;
    bet.selectionId = selection;
    bet.side = side;
    bet.strategy = strategy;
    bet.reference = reference;
    bet.status = "EXECUTABLE";
    bet.price = price;
    bet.matched = matched;
    bet.remaining = open;
    bet.size = matched + open;
    return bet;
}

// The duties the scenario expects begin and end as the program keeps them: a
// stop fires on what matched after a hedge that covered none of its bet, and
// the trader's own bet, once reported, ends the hedge of its selection.
TEST(OrderScenarioRules, DutiesBeginAndEndAsTheProgramKeepsThem) {
    const Duty hedgedNone{Measure::Payout, 6.6, 0, true};
    const Duty hedgedSome{Measure::Payout, 6.6, 500, true};
    const Duty stop{Measure::Stake, 5.4, 2000, false};
    const Duty laterStop{Measure::Win, 5.3, 2000, false};
    // On 42: a lay and a stopped lay the hedge knew, its hedge bet, and a lay
    // placed after it; on 43 a hedged lay.
    const std::vector<BookBet> book = {dutyBookBet("a", "42", "LAY", "original", "rA", 6.0, 2000, 0),
                                       dutyBookBet("d", "42", "LAY", "original", "rD", 6.0, 2000, 0),
                                       dutyBookBet("h", "42", "BACK", "hedge", "rH", 6.6, 0, 1818),
                                       dutyBookBet("b", "42", "LAY", "original", "rB", 6.0, 500, 0),
                                       dutyBookBet("c", "43", "LAY", "original", "rC", 6.0, 500, 0)};
    auto endHedges = [&](std::set<std::string> known42, const char* unreported) {
        return [=](DutyBook& duties) {
            duties.knownAtHedge = {{"42", known42}, {"43", {"rC"}}};
            duties.endHedgesByLaterBets(book, [&](const BookBet& bet) { return bet.betId != unreported; });
        };
    };
    struct Case {
        const char* name;
        std::map<std::string, Duty> held;
        std::function<void(DutyBook&)> act;
        std::map<std::string, std::string> kept;  // bet id -> "hedge" or "stop <price>"
    };
    const std::map<std::string, Duty> hedges = {{"a", hedgedSome}, {"c", hedgedSome}, {"d", stop}};
    const std::vector<Case> cases = {
        {"a stop fires on a bet its hedge covered none of",
         {{"a", hedgedNone}},
         [&](DutyBook& duties) { duties.begin("a", stop); },
         {{"a", "stop 5.40"}}},
        {"a stop fires on a bet its hedge covered part of",
         {{"a", hedgedSome}},
         [&](DutyBook& duties) { duties.begin("a", stop); },
         {{"a", "hedge"}}},
        {"a stop fires again", {{"a", stop}}, [&](DutyBook& duties) { duties.begin("a", laterStop); }, {{"a", "stop 5.40"}}},
        {"a hedge after a fired stop", {{"a", stop}}, [&](DutyBook& duties) { duties.begin("a", hedgedSome); }, {{"a", "hedge"}}},
        {"the trader's bet after the hedge, reported", hedges, endHedges({"rA", "rD", "rH"}, ""),
         {{"c", "hedge"}, {"d", "stop 5.40"}}},
        {"the trader's bet after the hedge, not yet reported", hedges, endHedges({"rA", "rD", "rH"}, "b"),
         {{"a", "hedge"}, {"c", "hedge"}, {"d", "stop 5.40"}}},
        {"a bet under a reference the hedge knew (a resend)", hedges, endHedges({"rA", "rB", "rD", "rH"}, ""),
         {{"a", "hedge"}, {"c", "hedge"}, {"d", "stop 5.40"}}},
    };
    for (const Case& c : cases) {
        DutyBook duties;
        duties.byBet = c.held;
        c.act(duties);
        std::map<std::string, std::string> kept;
        for (const auto& entry : duties.byBet)
            kept[entry.first] = entry.second.hedge ? "hedge" : "stop " + priceText(entry.second.price);
        EXPECT_EQ(kept, c.kept) << c.name;
    }
}

// A hedge of a lay of 20 at 6.00 (back 18.18 at 6.60) beside a later lay of 20
// at 6.00 whose type-N stop fired at 5.40: the hedge leaves to the stop what
// that covers, and is held to its own part.
TEST(OrderScenarioRules, AHedgeBesideAFiredStopIsHeldToItsOwnPart) {
    struct Case {
        const char* name;
        int64_t hedge;     // cents of the hedge's back at 6.60
        int64_t stopBack;  // cents of the stop's back at 5.40 (0: not placed)
        Measure stopMeasure;
        bool open;
    };
    const std::vector<Case> cases = {
        {"each closing its own", 1818, 2000, Measure::Stake, false},
        {"the hedge 1.50 short", 1668, 2000, Measure::Stake, true},
        {"the hedge 1.50 short beside a type-H stop", 1668, 2222, Measure::Payout, true},
        {"the stop's back not placed", 1818, 0, Measure::Stake, true},
    };
    for (const Case& c : cases) {
        std::vector<BookBet> bets = {dutyBookBet("a", "42", "LAY", "original", "rA", 6.0, 2000, 0),
                                     dutyBookBet("h", "42", "BACK", "hedge", "rH", 6.6, 0, c.hedge),
                                     dutyBookBet("b", "42", "LAY", "original", "rB", 6.0, 2000, 0)};
        if (c.stopBack > 0) bets.push_back(dutyBookBet("s", "42", "BACK", "stop loss", "rS", 5.4, 0, c.stopBack));
        DutyBook duties;
        duties.byBet = {{"a", Duty{Measure::Payout, 6.6, 2000, true}}, {"b", Duty{c.stopMeasure, 5.4, 2000, false}}};
        EXPECT_EQ(!duties.leftOpen(bets, kMarket, "42", "LAY", ClosingBets()).empty(), c.open) << c.name;
    }
}

// A lay of 19.57 at 3.95 whose type-Z stop fired at 3.75: its back never goes
// past flat by the measure of a take-profit that matched, so one of type N
// that matched 0.09 holds it to the 19.48 of stake left, short of zero win.
TEST(OrderScenarioRules, AStopClosesToFlatByItsTakeProfitsMeasure) {
    struct Case {
        const char* name;
        int64_t takeProfit;  // cents of the take-profit's back at 4.10 matched (the rest cancelled)
        int64_t stopBack;    // cents of the stop's back at 3.75
        bool open;
    };
    const std::vector<Case> cases = {
        {"the take-profit matched 0.09: the stop backs the stake left", 9, 1948, false},
        {"the take-profit matched 0.09: the stop 1.50 short of the stake left", 9, 1798, true},
        {"the take-profit matched nothing: the stop backs by win", 0, 2099, false},
        {"the take-profit matched nothing: the stop backs only the stake", 0, 1948, true},
    };
    for (const Case& c : cases) {
        const std::vector<BookBet> bets = {
            dutyBookBet("a", "43", "LAY", "original", "rA", 3.95, 1957, 0),
            dutyBookBet("t", "43", "BACK", "Tick Offset", "rT", 4.1, c.takeProfit, 0),
            dutyBookBet("s", "43", "BACK", "stop loss", "rS", 3.75, 0, c.stopBack)};
        ClosingBets closing = {{"t", ClosingBet{Measure::Stake, 4.1, 3.95}},
                               {"s", ClosingBet{Measure::Win, 3.75, 3.95}}};
        closing["t"].protects = closing["s"].protects = "a";
        DutyBook duties;
        duties.byBet = {{"a", Duty{Measure::Win, 3.75, 1957, false}}};
        EXPECT_EQ(!duties.leftOpen(bets, kMarket, "43", "LAY", closing).empty(), c.open) << c.name;
    }
}

TEST_P(BetfairOrderScenariosFakeThreads, RulesHoldAfterEveryStep) {
    const SeedRun run = GetParam();
    if (run.fixed && kSeedsKnownToFail.count(run.seed))
        GTEST_SKIP() << "seed " << run.seed
                     << " is known to break a rule (kSeedsKnownToFail)";
    newDraws = !run.fixed || run.newDraws;
    stopSettingDraws = !run.fixed;
    runScenario(run.seed, run.steps > 0 ? run.steps : stepsPerScenario(), run.lastStep);
}

std::string SeedName(const ::testing::TestParamInfo<SeedRun>& info) {
    return "seed" + std::to_string(info.param.seed);
}

INSTANTIATE_TEST_SUITE_P(Seeds, BetfairOrderScenariosFakeThreads, ::testing::ValuesIn(seedsToRun()),
                         SeedName);
INSTANTIATE_TEST_SUITE_P(LongSeeds, BetfairOrderScenariosFakeThreads, ::testing::ValuesIn(longSeedsToRun()),
                         SeedName);

}  // namespace
