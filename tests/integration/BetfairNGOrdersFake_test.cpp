// placeOrders, cancelOrders and updateOrders of the exchange client against the
// fake exchange over TLS: the request bodies, the binding of the reports to the
// tool orders, the messages and incidents of every outcome, and the guard
// against placing the same bets twice when a reply is lost.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/vornClock.h"
#include "integration/OrdersFakeTest.h"
#include "support/TerminalCapture.h"

namespace {

using orders_test::OpenMarket;

// The fixture adds nothing of its own; each test relies on the helpers of OrdersFakeTest to open a
// market on the fake exchange, script its replies and read back the requests, messages and
// incidents.
class BetfairNGOrdersFake : public OrdersFakeTest {};

// Returns the text after the first occurrence of from, up to the next occurrence of to; for
// example, "\"customerRef\": \"ab12\"" with markers "\"customerRef\": \"" and "\"" gives "ab12".
// If either marker is missing it returns an empty string, which cannot be told apart from an empty
// span.
std::string between(const std::string& text, const std::string& from, const std::string& to) {
    const size_t start = text.find(from);
    if (start == std::string::npos) return std::string();
    // The search for the closing marker starts past the whole opening marker, so a to that is also
    // the last character of from (the quote here) is not found inside it.
    const size_t end = text.find(to, start + from.size());
    // The span's length is end minus its own start (start + from.size()), not minus start.
    return end == std::string::npos ? std::string()
                                    : text.substr(start + from.size(), end - start - from.size());
}

// One reply carries a different outcome for each instruction, so each report must land on the
// order at the same position and each outcome must give its own messages.
TEST_F(BetfairNGOrdersFake, PlacementBindsReportsByPositionAndReportsFailures) {
    auto open = openMarket("1.5");
    BetfairNG& client = *open->client;
    auto runner = open->addRunner("42");
    // Only the second and third orders carry a strategy, so the body must take "original" (the
    // first non-empty one) and not "hedge".
    BetfairLedger::OrderList orders = {toolOrder(client, "42", "back", 3.5, 2, ""),
                                       toolOrder(client, "42", "lay", 3.55, 2, "original"),
                                       toolOrder(client, "43", "back", 4, 2, "hedge")};
    // The request-level status is FAILURE, yet two of the three instructions succeed; the third
    // report has no placedDate, so only the first order's placed time is checked below.
    script(R"({"path": "/exchange/betting/rest/v1.0/placeOrders/", "json": {"status": "FAILURE",
        "errorCode": "BET_ACTION_ERROR", "marketId": "1.5", "instructionReports": [
        {"status": "SUCCESS", "betId": "901", "placedDate": "2024-01-01T00:00:00.000Z"},
        {"status": "FAILURE", "errorCode": "INVALID_ODDS"},
        {"status": "SUCCESS", "betId": "903"}]}})");
    // The status starts at a value other than the expected one, so the later check proves
    // placeOrders set it.
    BetfairLedger::PlaceStatus status = BetfairLedger::PlaceStatus::NothingToSend;
    // The capture reads only what is written while it lives, and its text is taken right after the
    // call, so later output cannot creep into the terminal checks.
    TerminalCapture terminal;
    // The market id is passed as "1x5"; the body check shows it is sent in the exchange form
    // "1.5".
    std::unique_ptr<BetfairPlaceExecutionReport> report = client.ledger().placeOrders("1x5", orders, status);
    const std::string shown = terminal.text();
    // Replied means the exchange answered, even though that answer's own status is FAILURE.
    EXPECT_EQ(status, BetfairLedger::PlaceStatus::Replied);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->instructionReports.size(), 3u);

    // One request: the exchange form of the id, the orders in list order, the first
    // non-empty strategy, LAPSE where the market does not allow persistence, and
    // a de-duplication reference of the exchange's length.
    const std::vector<std::string> bodies = bodiesTo(kPlacePath);
    ASSERT_EQ(bodies.size(), 1u);
    const std::string& body = bodies[0];
    EXPECT_TRUE(strict_json::isValid(body)) << body;
    // rfind with a start position of 0 can only match at the front, so this is a starts-with test
    // on the body.
    EXPECT_EQ(body.rfind("{\"marketId\": \"1.5\", \"instructions\": [ {", 0), 0u) << body;
    // Each order's reference appears quoted in the body; comparing their positions proves the
    // instructions keep the order of the list.
    EXPECT_LT(body.find("\"" + orders[0]->referenceOrder() + "\""), body.find("\"" + orders[1]->referenceOrder() + "\""));
    EXPECT_LT(body.find("\"" + orders[1]->referenceOrder() + "\""), body.find("\"" + orders[2]->referenceOrder() + "\""));
    // The strategy reference comes right after the closing bracket of the instructions and before
    // customerRef.
    EXPECT_NE(body.find("], \"customerStrategyRef\": \"original\", \"customerRef\": \""), std::string::npos);
    EXPECT_EQ(body.find("PERSIST"), std::string::npos) << body;
    // The customerRef runs up to the next quote; the checks bound its length to between 1 and 32
    // characters.
    const std::string customerRef = between(body, "\"customerRef\": \"", "\"");
    EXPECT_FALSE(customerRef.empty());
    EXPECT_LE(customerRef.size(), 32u);

    // Binding is by position: report 0 gives order 0 its bet id 901, report 1 gives order 1 its
    // failure, and report 2 gives order 2 bet id 903.
    EXPECT_EQ(orders[0]->betId(), "901");
    EXPECT_EQ(orders[0]->betOrderStatus(), "SUCCESS");
    EXPECT_FALSE(orders[0]->isFailedOrder());
    // A positive placed time shows the placedDate string of the first report was read into the
    // order.
    EXPECT_GT(orders[0]->betPlacedTime(), 0);
    EXPECT_EQ(orders[1]->betOrderStatus(), "FAILURE");
    EXPECT_EQ(orders[1]->betErrorCode(), "INVALID_ODDS");
    EXPECT_TRUE(orders[1]->isFailedOrder());
    EXPECT_EQ(orders[2]->betId(), "903");

    // "Placed Order" only for the bets placed; the failed one has its red entries.
    const std::vector<std::string> log = messages(client);
    // Four entries: two for the placed bets, one for the failed bet, and one summary for the whole
    // reply.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0], "Placed Order|" + orders[0]->asBetDescription() + "|blue");
    EXPECT_EQ(log[1], "Placed Order|" + orders[2]->asBetDescription() + "|blue");
    // Betfair's reason first, in words, its code beside (the request's own
    // error, BET_ACTION_ERROR, only points at the bet's).
    EXPECT_EQ(log[2], "Failed Order|" + orders[1]->asBetDescription() +
                          " failed: Odds not on price ladder - either edit or placement (INVALID_ODDS).|red");
    // Only the start of the summary entry is fixed; the failed bets it goes on to list are not
    // checked.
    EXPECT_EQ(log[3].rfind("Failed Order(s)|The following bet orders failed: ", 0), 0u) << log[3];
    // The whole reply raises exactly one incident, even though it contains a failed bet and a
    // failed request status.
    EXPECT_EQ(incidentCodes(), std::vector<std::string>{"_BETFAIL_"});
    // The terminal shows the refusal at its default level, not the placed bets.
    EXPECT_NE(shown.find("[Failed Order] " + orders[1]->asBetDescription() + " failed: Odds not on"),
              std::string::npos)
        << shown;
    EXPECT_EQ(shown.find("Placed Order"), std::string::npos) << shown;
}

// The reply lists fewer reports than there were orders, and its status field comes after the
// reports, so the binding can use only what has been read so far.
TEST_F(BetfairNGOrdersFake, ReportsBindOnlyToOrdersSentAndStatusReadSoFar) {
    auto open = openMarket("1.5");
    BetfairNG& client = *open->client;
    // The two orders are identical, so only their position in the list tells them apart.
    BetfairLedger::OrderList orders = {toolOrder(client, "42", "back", 3.5, 2),
                                       toolOrder(client, "42", "back", 3.5, 2)};
    // The request's status comes after the reports: the failure text has it empty.
    script(R"({"path": "/exchange/betting/rest/v1.0/placeOrders/", "json": {"instructionReports": [
        {"status": "FAILURE", "errorCode": "INSUFFICIENT_FUNDS"}], "status": "SUCCESS"}})");
    BetfairLedger::PlaceStatus status = BetfairLedger::PlaceStatus::NothingToSend;
    // The returned report is not needed; the outcomes are read from the orders themselves.
    client.ledger().placeOrders("1.5", orders, status);
    EXPECT_EQ(orders[0]->betOrderStatus(), "FAILURE");
    // The reply left the second instruction out: its outcome is unknown, as
    // for a lost reply, so it counts as possible exposure and is asked about.
    EXPECT_TRUE(orders[1]->betOrderStatus().empty());
    EXPECT_TRUE(orders[1]->isOutcomeUnknown());
    // Only the order that was left out is watched; the refused one has a known outcome and is not
    // counted.
    EXPECT_EQ(client.ledger().unknownOutcomesWatched(), 1u);
    // Neither bet is reported placed: no "Placed Order" entry.
    const std::vector<std::string> log = messages(client);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[0].find(" failed: Insufficient funds available to cover the bet action. Either the exposure limit or "
                          "available to bet limit would be exceeded (INSUFFICIENT_FUNDS)."),
              std::string::npos)
        << log[0];
    // The unknown-outcome entry must start with the fixed text followed by the description of the
    // second order.
    EXPECT_EQ(log[1].rfind("Unknown Order Status|Betfair's reply did not say what became of " +
                               orders[1]->asBetDescription(),
                           0),
              0u)
        << log[1];
    EXPECT_TRUE(incidentCodes().empty());
}

// Nothing is scripted here, so the fake exchange itself creates the bets and builds the reports.
TEST_F(BetfairNGOrdersFake, PlacementThroughTheFakeExchange) {
    auto open = openMarket("1.5");
    BetfairNG& client = *open->client;
    // With persistence enabled on the market, orders keep PERSIST; compare the first test, where
    // PERSIST never appears in the body.
    open->book->persistenceEnabled.store(true);
    auto fillOrKill = toolOrder(client, "42", "lay", 2.5, 4);
    // A true fill-or-kill with a minimum of 0.01; the fake matches nothing, so this bet completes
    // at once without a match.
    fillOrKill->isTrueFillOrKill(true);
    fillOrKill->trueFillOrKillMinSize(0.01);
    BetfairLedger::OrderList orders = {toolOrder(client, "42", "back", 3.5, 2), fillOrKill};
    BetfairLedger::PlaceStatus status = BetfairLedger::PlaceStatus::NothingToSend;
    std::unique_ptr<BetfairPlaceExecutionReport> report = client.ledger().placeOrders("1.5", orders, status);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->status, "SUCCESS");
    EXPECT_EQ(report->marketId, "1.5");
    EXPECT_FALSE(report->customerRef.empty());
    EXPECT_EQ(orders[0]->betOrderStatus(), "SUCCESS");
    EXPECT_FALSE(orders[0]->betId().empty());
    // Looking up the second order's bet id returns the second instruction report, the very object
    // in the list, so ids and positions agree.
    EXPECT_EQ(report->findByBetId(orders[1]->betId()), report->instructionReports[1].get());

    // The fake's bets come in placement order, so bets[0] is the first order's back bet.
    const std::vector<FakeBet> bets = fakeBets();
    ASSERT_EQ(bets.size(), 2u);
    EXPECT_EQ(bets[0].betId, orders[0]->betId());
    EXPECT_EQ(bets[0].customerOrderRef, orders[0]->referenceOrder());
    EXPECT_EQ(bets[0].persistenceType, "PERSIST");
    EXPECT_EQ(bets[0].side, "BACK");
    EXPECT_DOUBLE_EQ(bets[0].price, 3.5);
    EXPECT_EQ(bets[1].status, "EXECUTION_COMPLETE");  // the fake matches nothing: a fill-or-kill lapses
    EXPECT_EQ(messageCount(client, "Placed Order"), 2);
    EXPECT_EQ(messageCount(client, "Failed Order"), 0);

    // Each request has its own reference, so the exchange takes the next one too.
    client.ledger().placeOrders("1.5", {toolOrder(client, "42", "back", 3.5, 2)}, status);
    EXPECT_EQ(fakeBets().size(), 3u);
    // A market that is not open keeps each order's persistence.
    client.ledger().placeOrders("1.99", {toolOrder(client, "42", "back", 3.5, 2)}, status);
    // back() is the body of the request just made to the market that is not open, which is still
    // sent.
    EXPECT_NE(bodiesTo(kPlacePath).back().find("\"persistenceType\": \"PERSIST\""), std::string::npos);
}

// A lost reply must not lead to a second placement: the request is resent once with the same
// customerRef, and the exchange's duplicate check stops the copy.
TEST_F(BetfairNGOrdersFake, LostReplyIsNeverPlacedTwice) {
    auto open = openMarket("1.5");
    BetfairNG& client = *open->client;
    auto runner = open->addRunner("42");
    BetfairLedger::OrderList orders = {toolOrder(client, "42", "back", 3.5, 2),
                                       toolOrder(client, "42", "lay", 3.6, 3)};
    // The exchange takes the request and the connection closes unanswered: the
    // one copy sent again with the same customerRef is refused as a duplicate,
    // and nobody can tell yet whether the bets exist.
    control("/_fake/orders/fault", R"({"operation": "placeOrders", "action": "drop"})");
    // Clearing first means the request bodies checked below belong to this placement only.
    ASSERT_TRUE(fake->clear());
    BetfairLedger::PlaceStatus status = BetfairLedger::PlaceStatus::NothingToSend;
    // No report comes back and the status is NoReply, because no answer to the placement was ever
    // read.
    EXPECT_EQ(client.ledger().placeOrders("1.5", orders, status), nullptr);
    EXPECT_EQ(status, BetfairLedger::PlaceStatus::NoReply);
    const std::vector<std::string> sent = bodiesTo(kPlacePath);
    // Exactly two bodies: the first send and one resend. Their equality shows the resend carries
    // the same instructions and the same customerRef.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], sent[0]);
    EXPECT_EQ(fakeBets().size(), 2u);  // two orders, two bets: nothing doubled

    // The orders are not taken for failures: the bets may stand, and the order
    // stream binds them by their references.
    for (const auto& order : orders) {
        EXPECT_TRUE(order->isOutcomeUnknown());
        EXPECT_FALSE(order->isFailedOrder());
        EXPECT_NE(order->betOrderStatus(), "FAILURE");
    }
    // A lost reply is neither a failed order nor reported as a bad connection; it ends in an
    // unknown-status entry.
    EXPECT_EQ(messageCount(client, "Failed Order(s)"), 0);
    EXPECT_EQ(messageCount(client, "Bad Connection to Betfair"), 0);
    const std::vector<std::string> log = messages(client);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().rfind("Unknown Order Status|", 0), 0u) << log.back();
    // It was sent again, and the copy refused as a repeat: the log says so,
    // never that it was not sent again.
    EXPECT_EQ(log.back().find("not sent again"), std::string::npos) << log.back();
    // The entry must say that the copy was sent and refused as a repeat, which tells the user that
    // the first request reached the exchange.
    EXPECT_NE(log.back().find("Quillon sent them once more on a new connection under the same customer reference, "
                              "and Betfair refused that copy as a repeat: the first reached Betfair"),
              std::string::npos)
        << log.back();
    // The entry names the bets affected, checked here through the second order's description.
    EXPECT_NE(log.back().find(orders[1]->asBetDescription()), std::string::npos) << log.back();

    // Should the exchange say it saw the request already, its first bets stand.
    script(R"({"path": "/exchange/betting/rest/v1.0/placeOrders/", "json": {"status": "FAILURE",
        "errorCode": "DUPLICATE_TRANSACTION", "marketId": "1.5"}})");
    BetfairLedger::OrderList again = {toolOrder(client, "42", "back", 3.5, 2)};
    // The count is taken before the call, so equality afterwards proves the duplicate reply added
    // no "Placed Order" entry.
    const int placedEntries = messageCount(client, "Placed Order");
    std::unique_ptr<BetfairPlaceExecutionReport> report = client.ledger().placeOrders("1.5", again, status);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->errorCode, "DUPLICATE_TRANSACTION");
    EXPECT_FALSE(again[0]->isFailedOrder());
    EXPECT_EQ(messageCount(client, "Failed Order(s)"), 0);
    EXPECT_EQ(messageCount(client, "Placed Order"), placedEntries);  // the repeat placed nothing
    EXPECT_NE(messages(client).back().find("nothing was placed twice"), std::string::npos);

    // Two clients never share a reference.
    const size_t placed = fakeBets().size();
    // A second client, logged in separately, places a bet; the one new bet on the fake shows its
    // request was not refused as a repeat of the first client's.
    auto other = BetfairNG::create();
    // login returns 0 on success; the empty third argument is passed as it stands.
    ASSERT_EQ(other->login(kUser, kPassword, ""), 0);
    other->ledger().placeOrders("1.5", {toolOrder(*other, "42", "back", 3.5, 2)}, status);
    EXPECT_EQ(fakeBets().size(), placed + 1);
}

// Each case fails the placement call itself rather than a single instruction, and must leave the
// order without a bet id, end in an unknown-status entry and raise one _BETFAIL_ incident.
TEST_F(BetfairNGOrdersFake, PlacementFailuresOfTheCall) {
    auto open = openMarket("1.5");
    BetfairNG& client = *open->client;
    // Each case holds the fake's script, the status expected back, the category prefix of the last
    // message, and how many place requests should reach the fake.
    struct Case {
        const char* script;
        BetfairLedger::PlaceStatus result;
        const char* category;
        int requests;
    } cases[] = {
        // Dropped unanswered, and so is the one copy sent again with the same customerRef.
        {R"({"path": "/exchange/betting/rest/v1.0/placeOrders/", "action": "drop", "times": 2})",
         BetfairLedger::PlaceStatus::NoReply, "Unknown Order Status", 2},
        {R"({"path": "/exchange/betting/rest/v1.0/placeOrders/", "body": ""})",
         BetfairLedger::PlaceStatus::NotExchangeReply, "Unknown Order Status", 1},
        {R"({"path": "/exchange/betting/rest/v1.0/placeOrders/", "body": "not json at all", "content_type": "text/plain"})",
         BetfairLedger::PlaceStatus::NotExchangeReply, "Unknown Order Status", 1},
    };
    for (const Case& c : cases) {
        // Clearing before each case makes the request count per case start from zero.
        ASSERT_TRUE(fake->clear());
        // Incidents are not cleared between cases, so the count before the call is the baseline
        // for this case.
        const int failures = incidentCount("_BETFAIL_");
        script(c.script);
        BetfairLedger::OrderList orders = {toolOrder(client, "42", "back", 3.5, 2)};
        BetfairLedger::PlaceStatus status = BetfairLedger::PlaceStatus::NothingToSend;
        EXPECT_EQ(client.ledger().placeOrders("1.5", orders, status), nullptr) << c.script;
        EXPECT_EQ(status, c.result) << c.script;
        EXPECT_EQ(int(requestsTo(kPlacePath).size()), c.requests) << c.script;
        EXPECT_TRUE(orders[0]->betId().empty());
        const std::vector<std::string> log = messages(client);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().rfind(std::string(c.category) + "|", 0), 0u) << log.back();
        // The _BETFAIL_ count grows by exactly one, and the total number of codes equals it, so no
        // other incident code appears across the cases.
        EXPECT_EQ(incidentCount("_BETFAIL_"), failures + 1) << c.script;
        EXPECT_EQ(int(incidentCodes().size()), failures + 1) << c.script;
    }
}

// An HTTP 400 carrying an exception body counts as a refusal: a FAILURE report still comes back,
// and the order is marked failed.
TEST_F(BetfairNGOrdersFake, ARefusedRequestIsReportedAsFailed) {
    auto open = openMarket("1.5");
    BetfairNG& client = *open->client;
    script(R"({"path": "/exchange/betting/rest/v1.0/placeOrders/", "status": 400, "json": {"detail":
        {"APINGException": {"errorCode": "INVALID_SESSION_INFORMATION", "errorDetails": "x"},
         "exceptionname": "APINGException"}, "faultcode": "Client", "faultstring": "ANGX-0003"}})");
    BetfairLedger::OrderList orders = {toolOrder(client, "42", "back", 3.5, 2)};
    BetfairLedger::PlaceStatus status = BetfairLedger::PlaceStatus::NothingToSend;
    std::unique_ptr<BetfairPlaceExecutionReport> report = client.ledger().placeOrders("1.5", orders, status);
    EXPECT_EQ(status, BetfairLedger::PlaceStatus::Refused);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->status, "FAILURE");
    EXPECT_TRUE(orders[0]->isFailedOrder());
    // The order's error code is taken from the errorCode inside detail.APINGException, not from
    // faultstring.
    EXPECT_EQ(orders[0]->betErrorCode(), "INVALID_SESSION_INFORMATION");
    EXPECT_EQ(messageCount(client, "Placed Order"), 0);
    EXPECT_EQ(messageCount(client, "Failed Order(s)"), 1);
    EXPECT_EQ(incidentCodes(), std::vector<std::string>{"_BETFAIL_"});
}

// Both the request and each instruction report TIMEOUT, so the bets may or may not exist.
TEST_F(BetfairNGOrdersFake, TimedOutPlacement) {
    auto open = openMarket("1.5");
    BetfairNG& client = *open->client;
    script(R"({"path": "/exchange/betting/rest/v1.0/placeOrders/", "json": {"status": "TIMEOUT",
        "instructionReports": [{"status": "TIMEOUT"}, {"status": "TIMEOUT"}]}})");
    BetfairLedger::OrderList orders = {toolOrder(client, "42", "back", 3.5, 2),
                                       toolOrder(client, "42", "back", 4, 2)};
    BetfairLedger::PlaceStatus status = BetfairLedger::PlaceStatus::NothingToSend;
    client.ledger().placeOrders("1.5", orders, status);
    for (const auto& order : orders) {
        // A timeout neither fails the order nor binds a bet id; the outcome stays unknown.
        EXPECT_FALSE(order->isFailedOrder());
        EXPECT_TRUE(order->isOutcomeUnknown());
    }
    // Timed out is not placed: no "Placed Order" entry.
    const std::vector<std::string> log = messages(client);
    // One entry for each order, then a summary; only the first entry and the summary are checked.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0],
              "Unknown Order Status|" + orders[0]->asBetDescription() +
                  " timed out. It may take up to 15 seconds to know if Betfair have accepted the order. "
                  "Please proceed with caution.|red");
    EXPECT_EQ(log[2].rfind("Unknown Order Status|Bet order(s) timed out.", 0), 0u) << log[2];
    // A timeout raises _BETSLOW_, and no _BETFAIL_ is raised.
    EXPECT_EQ(incidentCodes(), std::vector<std::string>{"_BETSLOW_"});
}

// The placement's time is read from the settable clock: the fake holds the
// reply while the test moves the clock on by the case's seconds.
TEST_F(BetfairNGOrdersFake, SlowPlacementAllowsTheBetDelayInPlay) {
    // The cases bound the limit: out of play, 1 s passes and 2 s is slow; in play with a 1 s
    // delay, 2 s passes and 3 s is slow; out of play, a 5 s delay gives no allowance, so 2 s is
    // slow.
    auto open = openMarket("1.5");
    BetfairNG& client = *open->client;
    // Each case gives the market's in-play flag, its bet delay, the seconds the clock moves while
    // the reply is held, and whether an incident is expected.
    struct Case {
        bool inPlay;
        int betDelay;
        int seconds;
        bool slow;
    };
    // Incidents build up across the cases, so the expected list grows by one for each slow case:
    // 0, 1, 1, 2, 3.
    size_t slowSoFar = 0;
    for (const Case& c : {Case{false, 0, 1, false}, Case{false, 0, 2, true}, Case{true, 1, 2, false},
                          Case{true, 1, 3, true}, Case{false, 5, 2, true}}) {
        SCOPED_TRACE(std::to_string(c.seconds) + " s, in play " + std::to_string(c.inPlay));
        // The book's atomic fields are set before the placement starts, so the client reads this
        // case's values.
        open->book->inPlay.store(c.inPlay);
        open->book->betDelay.store(c.betDelay);
        control("/_fake/orders/fault", R"({"operation": "placeOrders", "hold": true})");
        // The request count before this case, so the wait below can tell when this case's request
        // has arrived.
        const size_t sent = requestsTo(kPlacePath).size();
        // placeOrders blocks until the held reply comes, so it runs on its own thread while this
        // thread moves the clock.
        std::thread placing([&] {
            BetfairLedger::PlaceStatus status = BetfairLedger::PlaceStatus::NothingToSend;
            client.ledger().placeOrders("1.5", {toolOrder(client, "42", "back", 3.5, 2)}, status);
        });
        // Waiting until the request has arrived means the clock moves only after the placement has
        // gone out.
        EXPECT_TRUE(waitUntil([&] { return requestsTo(kPlacePath).size() == sent + 1; }));
        vornClock::advance(c.seconds);
        control("/_fake/orders/release", "{}");
        // The join must follow the release; otherwise the placing thread would wait forever on the
        // held reply.
        placing.join();
        // The bool adds 1 for a slow case and 0 otherwise.
        slowSoFar += c.slow;
        EXPECT_EQ(incidentCodes(), std::vector<std::string>(slowSoFar, "_BETSLOW_"));
    }
}

TEST_F(BetfairNGOrdersFake, NothingIsSentWithoutSessionOrValidMarketId) {
    // The market is built directly rather than through openMarket, and the empty web login leaves
    // the client with no session token.
    auto open = std::make_unique<OpenMarket>("1.5");
    BetfairNG& client = *open->client;
    client.processWebLogin("");  // logged in, but no token
    int result = 0;
    // The status starts at Replied, so reading NotLoggedIn proves the call set it.
    BetfairLedger::PlaceStatus status = BetfairLedger::PlaceStatus::Replied;
    EXPECT_EQ(client.ledger().placeOrders("1.5", {toolOrder(client, "42", "back", 3.5, 2)}, status), nullptr);
    EXPECT_EQ(status, BetfairLedger::PlaceStatus::NotLoggedIn);
    // Cancelling without a session returns no report and result -1.
    EXPECT_EQ(client.ledger().cancelOrders("1.5", "1", result), nullptr);
    EXPECT_EQ(result, -1);

    auto logged = openMarket("1.6");
    BetfairNG& valid = *logged->client;
    // An empty list sends nothing and returns NothingToSend, even with a valid session.
    EXPECT_EQ(valid.ledger().placeOrders("1.6", {}, status), nullptr);
    EXPECT_EQ(status, BetfairLedger::PlaceStatus::NothingToSend);
    // The ids are one carrying quotes and an extra JSON field, one of letters only, one with three
    // parts, and one with an empty part; each must be rejected before anything is sent.
    for (const char* id : {"1.2\", \"x\": \"", "abc", "1.2.3", "1..2"}) {
        BetfairLedger::OrderList orders = {toolOrder(valid, "42", "back", 3.5, 2)};
        EXPECT_EQ(valid.ledger().placeOrders(id, orders, status), nullptr) << id;
        EXPECT_EQ(status, BetfairLedger::PlaceStatus::InvalidMarket) << id;
        // A rejected market id marks the order failed, so it counts as refused and not as unknown.
        EXPECT_TRUE(orders[0]->isFailedOrder());
        EXPECT_EQ(valid.ledger().cancelOrders(id, "", result), nullptr) << id;
        // An invalid id gives cancel result -2 and no report.
        EXPECT_EQ(result, -2) << id;
        valid.ledger().persistBets(id, {"1"}, "LAPSE");
    }
    // Not one request reached the fake in this test, from either client.
    EXPECT_TRUE(fake->requests().empty());
    EXPECT_EQ(messageCount(valid, "Placed Order"), 0);
    // Four summaries, one for each invalid id; the placement without a session was made through
    // the other client, and the empty list produced none.
    EXPECT_EQ(messageCount(valid, "Failed Order(s)"), 4);
}

TEST_F(BetfairNGOrdersFake, CancelSendsTheResolvedBetsOnly) {
    auto open = openMarket("1.5");
    BetfairNG& client = *open->client;
    auto runner = open->addRunner("42");
    // The client knows bets 31 and 32 through the order stream, so a cancel can resolve them.
    open->addBet(*runner, "31", "BACK", 3.0, 2);
    open->addBet(*runner, "32", "LAY", 3.0, 2);
    // times 2 answers both cancel requests below with SUCCESS.
    script(
        R"({"path": "/exchange/betting/rest/v1.0/cancelOrders/", "times": 2, "json": {"status": "SUCCESS"}})");
    // result starts at -9, so the 0 read back proves the call set it.
    int result = -9;
    EXPECT_NE(client.ledger().cancelOrders("1x5", "31,32", result), nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_NE(client.ledger().cancelOrders("1x5", "99,32,31,32", result), nullptr);
    const std::vector<std::string> bodies = bodiesTo(kCancelPath);
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0], R"({"marketId": "1.5", "instructions": [{ "betId": "31" }, { "betId": "32" }]})");
    EXPECT_EQ(bodies[1], R"({"marketId": "1.5", "instructions": [{ "betId": "32" }, { "betId": "31" }]})");
    const std::vector<std::string> log = messages(client);
    // One entry for each request sent; the unknown id 99 gets no entry of its own.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], "Cancel Order|Quillon asked Betfair to cancel 2 bets of market 1.5: 31, 32.|blue");

    // None of the listed bets known: the market-only form would cancel every bet, so nothing goes out.
    ASSERT_TRUE(fake->clear());
    // With no listed bet known, the call returns -2 and sends nothing, instead of falling back to
    // the market-only form.
    EXPECT_EQ(client.ledger().cancelOrders("1.5", "77,78", result), nullptr);
    EXPECT_EQ(result, -2);
    // Market 1.6 was never opened, so no request goes out; its result is not checked.
    EXPECT_EQ(client.ledger().cancelOrders("1.6", "31", result), nullptr);  // market not open
    EXPECT_TRUE(requestsTo(kCancelPath).empty());
    // An empty market id does nothing at all.
    const size_t before = messages(client).size();
    // An empty market id returns no report, result 0 and no message at all.
    EXPECT_EQ(client.ledger().cancelOrders("", "31", result), nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(messages(client).size(), before);
}

// An empty bet list asks for the whole market to be cancelled; the bets change state only on a
// successful reply.
TEST_F(BetfairNGOrdersFake, CancellingAWholeMarket) {
    auto open = openMarket("1.5");
    BetfairNG& client = *open->client;
    auto runner = open->addRunner("42");
    auto first = open->addBet(*runner, "31", "BACK", 3.0, 2);
    auto second = open->addBet(*runner, "32", "LAY", 3.0, 2);
    script(
        R"({"path": "/exchange/betting/rest/v1.0/cancelOrders/", "json": {"status": "FAILURE", "errorCode": "X"}})");
    int result = 0;
    client.ledger().cancelOrders("1.5", "", result);
    // The refused whole-market cancel leaves the first bet active.
    EXPECT_TRUE(first->isActive());
    EXPECT_EQ(messages(client).back(),
              "Cancel Order(s)|Cancel All Market Orders request to Betfair has failed. Please proceed with "
              "caution.|red");
    EXPECT_EQ(incidentCodes(), std::vector<std::string>{"_CANCELFAIL_"});

    script(R"({"path": "/exchange/betting/rest/v1.0/cancelOrders/", "json": {"status": "SUCCESS"}})");
    client.ledger().cancelOrders("1.5", "", result);
    // The whole-market form sends only the market id, with no instructions.
    EXPECT_EQ(bodiesTo(kCancelPath).back(), R"({"marketId": "1.5"})");
    // Success deactivates both bets the client holds for that market.
    EXPECT_FALSE(first->isActive());
    EXPECT_FALSE(second->isActive());
}

TEST_F(BetfairNGOrdersFake, CancelFailuresNameTheBetsAndCancelNothing) {
    auto open = openMarket("1.5");
    BetfairNG& client = *open->client;
    auto runner = open->addRunner("42");
    auto gone = open->addBet(*runner, "31", "BACK", 3.0, 5, 2);
    auto kept = open->addBet(*runner, "32", "LAY", 3.0, 2);
    script(
        R"({"path": "/exchange/betting/rest/v1.0/cancelOrders/", "json": {"status": "PROCESSED_WITH_ERRORS",
        "instructionReports": [{"status": "FAILURE", "errorCode": "BET_TAKEN_OR_LAPSED", "instruction": {"betId": "31"}},
        {"status": "SUCCESS", "instruction": {"betId": "32"}, "sizeCancelled": 2}]}})");
    int result = 0;
    std::unique_ptr<BetfairCancelExecutionReport> report =
        client.ledger().cancelOrders("1.5", "31,32", result);
    ASSERT_NE(report, nullptr);
    // The report's size reduction comes from the reply's sizeCancelled of 2.
    EXPECT_DOUBLE_EQ(report->findByBetId("32")->sizeReduction, 2);  // taken from the size cancelled
    // Taken or lapsed is not cancelled: the bet stays as it stood until Betfair says.
    EXPECT_TRUE(gone->isActive());
    // The failed instruction leaves the bet's cancelled size at 0.
    EXPECT_DOUBLE_EQ(gone->betfairOrder()->sizeCancelled, 0);
    // The bet whose instruction succeeded also stays active here; the result of its cancel shows
    // only in the report.
    EXPECT_TRUE(kept->isActive());
    // One entry for the bet no longer open, the true one (Betfair's current
    // orders say how it stands); none naming the bet it did cancel.
    const std::vector<std::string> log = messages(client);
    // Two entries: the request itself, and one naming bet 31 as no longer open.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].rfind("Cancel Order|Quillon asked Betfair to cancel 2 bets", 0), 0u) << log[0];
    EXPECT_NE(log[1].find("Cancel Order|Bet 31 was no longer open to cancel"), std::string::npos) << log[1];
    // One incident for the partial failure, not one for each bet.
    EXPECT_EQ(incidentCodes(), std::vector<std::string>{"_CANCELFAIL_"});

    // A failed request cancelled nothing: every bet of the list stays as it stood.
    script(R"({"path": "/exchange/betting/rest/v1.0/cancelOrders/", "json": {"status": "FAILURE",
        "errorCode": "BET_ACTION_ERROR"}})");
    // This time the whole request fails, so the listed bet 32 must stay untouched.
    client.ledger().cancelOrders("1.5", "32", result);
    EXPECT_TRUE(kept->isActive());
    EXPECT_DOUBLE_EQ(kept->betfairOrder()->sizeCancelled, 0);
    // The failure entry starts with the status and error code, and then lists the affected bets by
    // description.
    EXPECT_EQ(messages(client).back(),
              "Cancel Order(s)|FAILURE[BET_ACTION_ERROR]: Cancel Order request to Betfair "
              "has failed. Please proceed with caution. The following bets are affected: " +
                  kept->asBetDescription() + "|red");
}

TEST_F(BetfairNGOrdersFake, CancelFailuresOfTheCall) {
    auto open = openMarket("1.5");
    BetfairNG& client = *open->client;
    auto runner = open->addRunner("42");
    open->addBet(*runner, "31", "BACK", 3.0, 2);
    // Each pair gives a script and the cancel result it must produce: a reset connection gives -3,
    // and an empty body gives -4.
    const std::pair<const char*, int> cases[] = {
        {R"({"path": "/exchange/betting/rest/v1.0/cancelOrders/", "action": "reset"})", -3},
        {R"({"path": "/exchange/betting/rest/v1.0/cancelOrders/", "body": ""})", -4},
    };
    for (const auto& c : cases) {
        const int failures = incidentCount("_CANCELFAIL_");
        script(c.first);
        int result = 0;
        EXPECT_EQ(client.ledger().cancelOrders("1.5", "31", result), nullptr);
        EXPECT_EQ(result, c.second);
        // The last entry is a "Cancel Order" entry, not the "Cancel Order(s)" failure form.
        EXPECT_EQ(messages(client).back().rfind("Cancel Order|Quillon", 0), 0u) << messages(client).back();
        // One _CANCELFAIL_ per case and no other code, since the total grows in step with it.
        EXPECT_EQ(incidentCount("_CANCELFAIL_"), failures + 1);
        EXPECT_EQ(int(incidentCodes().size()), failures + 1);
    }
}

// An unscripted round trip: bets placed on the fake are then cancelled through it, so the fake's
// own reports and bet states are checked.
TEST_F(BetfairNGOrdersFake, PlaceAndCancelThroughTheFakeExchange) {
    auto open = openMarket("1.5");
    BetfairNG& client = *open->client;
    auto runner = open->addRunner("42");
    BetfairLedger::OrderList orders = {toolOrder(client, "42", "back", 3.5, 2),
                                       toolOrder(client, "42", "back", 3.6, 4)};
    BetfairLedger::PlaceStatus status = BetfairLedger::PlaceStatus::NothingToSend;
    int cancelResult = 0;
    client.ledger().placeOrders("1.5", orders, status);
    ASSERT_FALSE(orders[1]->betId().empty());
    // The order stream reports the bets.
    open->addBet(*runner, orders[0]->betId(), "BACK", 3.5, 2);
    open->addBet(*runner, orders[1]->betId(), "BACK", 3.6, 4);
    std::unique_ptr<BetfairCancelExecutionReport> report =
        client.ledger().cancelOrders("1x5", orders[1]->betId() + "," + orders[0]->betId(), cancelResult);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->status, "SUCCESS");
    ASSERT_NE(report->findByBetId(orders[1]->betId()), nullptr);
    EXPECT_TRUE(report->findByBetId(orders[1]->betId())->isCancelled());
    // The full size of 4 is cancelled, since the fake matched none of it.
    EXPECT_DOUBLE_EQ(report->findByBetId(orders[1]->betId())->sizeCancelled, 4);
    // Every bet on the fake ends complete, with nothing remaining.
    for (const FakeBet& bet : fakeBets()) {
        EXPECT_EQ(bet.status, "EXECUTION_COMPLETE");
        EXPECT_DOUBLE_EQ(bet.sizeRemaining, 0);
    }
    // A clean place-then-cancel round trip raises no incident.
    EXPECT_TRUE(incidentCodes().empty());
}

}  // namespace
