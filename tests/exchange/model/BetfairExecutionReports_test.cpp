/*
 * Checks how Betfair place, cancel and update execution reports are read from JSON-RPC replies and
 * indexed. readResult parses a reply and hands its "result" node to the report's fromJson. Each
 * report then keeps its instruction reports in a list and in two lookups: one by bet id, and one
 * by the instruction signature that asString() builds. Reports can also be filled by hand through
 * addInstructionReport, which the tests use to see how the indexes treat duplicates, empty bet ids
 * and null. Cancel reports add an isCancelled() test whose truth table is checked case by case.
 */
#include "exchange/model/BetfairExecutionReports.h"

#include <gtest/gtest.h>

#include "exchange/model/RecordsTestSupport.h"

using namespace records_test;

namespace {

template <typename Report>
void readResult(const std::string& reply, Report& report) {
    // The iterator starts at the "result" member, so fromJson never sees the envelope members
    // "jsonrpc" and "id". A false return fails the calling test but does not stop it.
    auto doc = parse(reply);
    vornXMLNodeIterator it(at(*doc, {"result"}));
    EXPECT_TRUE(report.fromJson(it));
}

BetfairPlaceInstructionReport* placeReport(const char* betId, const char* selectionId, double size,
                                           double price) {
    // Builds a LIMIT, BACK, LAPSE instruction report on the heap and returns the pointer that the
    // tests pass to addInstructionReport. With an empty betId, only the signature index takes the
    // report.
    auto* report = new BetfairPlaceInstructionReport();
    report->betId = betId;
    report->instruction.orderType = "LIMIT";
    report->instruction.selectionId = selectionId;
    report->instruction.side = "BACK";
    report->instruction.limitOrder.size = size;
    report->instruction.limitOrder.price = price;
    report->instruction.limitOrder.persistenceType = "LAPSE";
    return report;
}

// A placeOrders reply in which the first instruction failed and the second was
// placed; the two differ only in the decimals of their prices.
const char* kPlaceOneFailedOneSucceeded = R"({"jsonrpc":"2.0","result":{
  "customerRef":"QLN-batch-7","status":"FAILURE","errorCode":"BET_ACTION_ERROR","marketId":"1.125897784",
  "instructionReports":[
    {"status":"FAILURE","errorCode":"INVALID_ODDS","instruction":{"selectionId":9486865,"handicap":0.0,
      "limitOrder":{"size":2.0,"price":3.2,"persistenceType":"LAPSE"},"orderType":"LIMIT","side":"BACK"}},
    {"status":"SUCCESS","instruction":{"selectionId":9486865,"handicap":0.0,
      "limitOrder":{"size":2.0,"price":3.4,"persistenceType":"LAPSE"},"orderType":"LIMIT","side":"BACK"},
      "betId":"71962975290","placedDate":"2016-07-30T17:04:41.000Z","averagePriceMatched":3.4,"sizeMatched":2.0}
  ]},"id":1})";

// A cancel reply in which the first instruction succeeded with a partial sizeReduction of 1.5 and
// the second failed with BET_TAKEN_OR_LAPSED, so the batch status is PROCESSED_WITH_ERRORS.
const char* kCancelProcessedWithErrors = R"({"jsonrpc":"2.0","result":{
  "status":"PROCESSED_WITH_ERRORS","marketId":"1.125897784",
  "instructionReports":[
    {"status":"SUCCESS","instruction":{"betId":"71965147269","sizeReduction":1.5},"sizeCancelled":1.5,
     "cancelledDate":"2016-07-30T17:25:45.000Z"},
    {"status":"FAILURE","errorCode":"BET_TAKEN_OR_LAPSED","instruction":{"betId":"71965147270"},"sizeCancelled":0.0}
  ]},"id":1})";

}  // namespace

TEST(BetfairExecutionReports, RecordedPlaceReply) {
    BetfairPlaceExecutionReport report;
    // The recorded reply holds one LAY instruction of 2.00 at 1.01. The signature reads orderType,
    // selectionId and side, then each order block with its numbers; the unset on-close blocks
    // still appear, as 0.00_0 and 0.00.
    readResult(exchangeData("rest/place_orders.json"), report);
    EXPECT_EQ(report.status, "SUCCESS");
    EXPECT_EQ(report.marketId, "1.125897784");
    ASSERT_EQ(report.instructionReports.size(), 1u);
    const BetfairPlaceInstructionReport* placed = report.findByBetId("71962975289");
    ASSERT_NE(placed, nullptr);
    EXPECT_EQ(placed->status, "SUCCESS");
    EXPECT_EQ(placed->placedDate, "2016-07-30T17:04:40.000Z");
    EXPECT_EQ(placed->instruction.selectionId, "9486865");
    EXPECT_EQ(placed->instruction.side, "LAY");
    EXPECT_DOUBLE_EQ(placed->instruction.limitOrder.price, 1.01);
    EXPECT_EQ(placed->instruction.asString(),
              "LIMIT9486865LAYLimitOrder2.00_1.01LAPSELimitOnCloseOrder0.00_0MarketOnCloseOrder0.00");
    // The signature lookup returns the very object that the bet-id lookup found, so both indexes
    // point at the same instruction report.
    EXPECT_EQ(report.findBySignature(placed->instruction.asString()), placed);
}

TEST(BetfairExecutionReports, PlaceReplyWithOneFailedAndOneSuccessfulInstruction) {
    BetfairPlaceExecutionReport report;
    readResult(kPlaceOneFailedOneSucceeded, report);
    EXPECT_EQ(report.customerRef, "QLN-batch-7");
    // The batch status and error code are read at the result level, apart from each instruction's
    // own status and error code.
    EXPECT_EQ(report.status, "FAILURE");
    EXPECT_EQ(report.errorCode, "BET_ACTION_ERROR");
    ASSERT_EQ(report.instructionReports.size(), 2u);

    const BetfairPlaceInstructionReport& failed = *report.instructionReports[0];
    const BetfairPlaceInstructionReport& placed = *report.instructionReports[1];
    EXPECT_EQ(failed.errorCode, "INVALID_ODDS");
    // The failed instruction has no betId member, so betId stays empty; that keeps it out of the
    // bet-id index below.
    EXPECT_EQ(failed.betId, "");
    EXPECT_EQ(placed.betId, "71962975290");
    EXPECT_DOUBLE_EQ(placed.sizeMatched, 2.0);

    // Only the placed bet is indexed by id; both by signature, and the two
    // signatures differ although the prices round to the same whole number.
    EXPECT_EQ(report.reportsByBetId.size(), 1u);
    EXPECT_EQ(report.findByBetId("71962975290"), &placed);
    // The two signatures differ only where the limit price is written, 3.2 against 3.4.
    EXPECT_NE(failed.instruction.asString(), placed.instruction.asString());
    EXPECT_EQ(report.reportsBySignature.size(), 2u);
    EXPECT_EQ(report.findBySignature(failed.instruction.asString()), &failed);
    EXPECT_EQ(report.findBySignature(placed.instruction.asString()), &placed);
}

TEST(BetfairExecutionReports, SignatureTellsApartDecimalsOfPriceAndSize) {
    BetfairPlaceInstruction instruction;
    instruction.orderType = "LIMIT";
    instruction.selectionId = "123";
    instruction.side = "BACK";
    instruction.handicap = 0.5;  // not part of the signature
    instruction.limitOrder.size = 4;
    instruction.limitOrder.price = 3.4;
    instruction.limitOrder.persistenceType = "LAPSE";
    // Traced: "LIMIT" + "123" + "BACK", then "LimitOrder" with size 4 as 4.00 and price 3.4 as
    // 3.40 joined by "_", then LAPSE, then the unset limit-on-close block (0.00_0) and the
    // market-on-close block (0.00).
    EXPECT_EQ(instruction.asString(),
              "LIMIT123BACKLimitOrder4.00_3.40LAPSELimitOnCloseOrder0.00_0MarketOnCloseOrder0.00");

    BetfairPlaceInstruction onClose;
    onClose.orderType = "LIMIT_ON_CLOSE";
    onClose.selectionId = "7";
    onClose.side = "LAY";
    onClose.limitOnCloseOrder.liability = 25.5;
    onClose.limitOnCloseOrder.price = 12.5;
    onClose.marketOnCloseOrder.liability = 0.25;
    // Here the limit block is unset (0.00_0). Limit-on-close shows liability 25.50 and price 12.5,
    // and market-on-close shows 0.25. Nothing stands between the blocks because no persistence
    // type was set.
    EXPECT_EQ(onClose.asString(),
              "LIMIT_ON_CLOSE7LAYLimitOrder0.00_0LimitOnCloseOrder25.50_12.5MarketOnCloseOrder0.25");

    // Pairs that a whole-number signature would have merged.
    struct Pair {
        // The four pairs differ by 0.2 in price, 0.1 in size, 0.01 in price and 0.01 in size.
        // Since each signature holds one report, the index must hold 2 entries for every pair.
        double sizeA, priceA, sizeB, priceB;
    } pairs[] = {{2, 3.2, 2, 3.4}, {2.5, 3, 2.6, 3}, {10, 1.01, 10, 1.02}, {0.01, 2, 0.02, 2}};
    for (const Pair& p : pairs) {
        BetfairPlaceExecutionReport report;
        // Empty bet ids keep these reports out of the bet-id index, so only the signatures are
        // compared.
        report.addInstructionReport(placeReport("", "55", p.sizeA, p.priceA));
        report.addInstructionReport(placeReport("", "55", p.sizeB, p.priceB));
        EXPECT_EQ(report.reportsBySignature.size(), 2u) << p.sizeA << "@" << p.priceA;
    }
}

TEST(BetfairExecutionReports, IndexesKeepTheLaterReport) {
    BetfairPlaceExecutionReport report;
    // first and second share both bet id and signature. unplaced has no bet id and another
    // selection.
    BetfairPlaceInstructionReport* first = placeReport("100", "1", 2, 3.4);
    BetfairPlaceInstructionReport* second = placeReport("100", "1", 2, 3.4);
    BetfairPlaceInstructionReport* unplaced = placeReport("", "2", 2, 3.4);
    report.addInstructionReport(first);
    report.addInstructionReport(second);
    report.addInstructionReport(unplaced);
    // The null pointer is ignored: the list holds three entries, and both duplicates stay in it.
    report.addInstructionReport(nullptr);
    ASSERT_EQ(report.instructionReports.size(), 3u);
    // For a repeated bet id or signature, the later report replaces the earlier one in the index,
    // leaving one bet-id entry for "100".
    EXPECT_EQ(report.findByBetId("100"), second);
    EXPECT_EQ(report.reportsByBetId.size(), 1u);
    EXPECT_EQ(report.findBySignature(first->instruction.asString()), second);
    EXPECT_EQ(report.findBySignature(unplaced->instruction.asString()), unplaced);
    // An empty id finds nothing, because reports without a bet id are never put in that index.
    EXPECT_EQ(report.findByBetId(""), nullptr);
}

TEST(BetfairExecutionReports, CancelRepliesAndTheCancelTest) {
    BetfairCancelExecutionReport recorded;
    // The recorded reply cancels a whole stake of 2.0 and carries the cancellation date.
    readResult(exchangeData("rest/cancel_orders.json"), recorded);
    ASSERT_EQ(recorded.instructionReports.size(), 1u);
    const BetfairCancelInstructionReport* cancelled = recorded.findByBetId("71965147269");
    ASSERT_NE(cancelled, nullptr);
    EXPECT_DOUBLE_EQ(cancelled->sizeCancelled, 2.0);
    EXPECT_EQ(cancelled->cancelledDate, "2016-07-30T17:25:45.000Z");
    EXPECT_TRUE(cancelled->isCancelled());

    BetfairCancelExecutionReport partial;
    readResult(kCancelProcessedWithErrors, partial);
    EXPECT_EQ(partial.status, "PROCESSED_WITH_ERRORS");
    ASSERT_EQ(partial.instructionReports.size(), 2u);
    const BetfairCancelInstructionReport* done = partial.findByBetId("71965147269");
    const BetfairCancelInstructionReport* taken = partial.findByBetId("71965147270");
    ASSERT_NE(done, nullptr);
    ASSERT_NE(taken, nullptr);
    // sizeReduction comes from the nested instruction object, while sizeCancelled comes from the
    // instruction report itself.
    EXPECT_DOUBLE_EQ(done->sizeReduction, 1.5);
    EXPECT_TRUE(done->isCancelled());
    EXPECT_EQ(taken->errorCode, "BET_TAKEN_OR_LAPSED");
    EXPECT_FALSE(taken->isCancelled());

    // isCancelled() is true for SUCCESS whatever the error code, and for PROCESSED_WITH_ERRORS
    // only together with NO_ACTION_REQUIRED. FAILURE with that same code is false, TIMEOUT is
    // false, and lowercase "success" is false, so status words are matched case-sensitively.
    struct Case {
        const char* status;
        const char* errorCode;
        bool cancelled;
    } cases[] = {{"SUCCESS", "", true},
                 {"PROCESSED_WITH_ERRORS", "NO_ACTION_REQUIRED", true},
                 {"PROCESSED_WITH_ERRORS", "BET_TAKEN_OR_LAPSED", false},
                 {"FAILURE", "NO_ACTION_REQUIRED", false},
                 {"TIMEOUT", "", false},
                 {"success", "", false}};
    for (const Case& c : cases) {
        BetfairCancelInstructionReport report;
        report.status = c.status;
        report.errorCode = c.errorCode;
        EXPECT_EQ(report.isCancelled(), c.cancelled) << c.status << " " << c.errorCode;
    }
}

TEST(BetfairExecutionReports, RecordedUpdateReply) {
    BetfairUpdateExecutionReport report;
    // The update report is searched through the same findByBetId lookup as the place and cancel
    // reports.
    readResult(exchangeData("rest/update_orders.json"), report);
    EXPECT_EQ(report.status, "SUCCESS");
    const BetfairUpdateInstructionReport* updated = report.findByBetId("71967402919");
    ASSERT_NE(updated, nullptr);
    EXPECT_EQ(updated->status, "SUCCESS");
    EXPECT_EQ(updated->newPersistenceType, "PERSIST");
}
