/*
 * Tests how QLNOrder writes the exchange's place-order instruction as JSON, how it turns the
 * exchange's error codes into messages, and how it describes a bet for the log. Each test first
 * fills an order with limitBack, then changes the order's underlying exchange record through
 * made_order::edit. It compares the output of asPlaceOrderJson or asBetDescription with literal
 * text, most of it built on kHead. The flag passed to asPlaceOrderJson chooses between the order's
 * own persistence and LAPSE, and the chosen value is written back into the order.
 */
#include <gtest/gtest.h>

#include <set>

#include "trading/tools/QLNOrder.h"
#include "trading/tools/ToolsTestSupport.h"
#include "support/MadeOrder.h"

using namespace tools_test;

namespace {

// A back of 2 at 3.5 on selection 12345678, reference QLN7, strategy original.
void limitBack(QLNOrder& order) {
    // The selection id and both references are the tool order's own fields; side, type, size,
    // price and persistence live in the exchange record edited below.
    order.selectionId("12345678");
    order.referenceOrder("QLN7");
    order.referenceStrategy("original");
    // The side is set in lower case here, while kHead expects it to be sent in upper case.
    made_order::edit(order, [](BetfairOrder& o) {
        o.orderType = "LIMIT";
        o.side = "back";
        o.size = 2;
        o.price = 3.5;
        o.persistenceType = "PERSIST";
    });
}

// The common opening of every instruction made by limitBack, up to and including the strategy
// reference; each test appends the order block that follows it.
const std::string kHead =
    "{ \"orderType\": \"LIMIT\", \"selectionId\": \"12345678\", \"side\": \"BACK\", \"customerOrderRef\": "
    "\"QLN7\", "
    "\"customerStrategyRef\": \"original\", ";

}  // namespace

TEST(QLNOrderInstruction, LimitOrderAndPersistence) {
    QLNOrder order;
    limitBack(order);
    // With true, the order's own PERSIST persistence is sent and kept.
    EXPECT_EQ(
        order.asPlaceOrderJson(true),
        kHead +
            "\"limitOrder\": { \"size\": \"2.00\", \"price\": \"3.50\", \"persistenceType\": \"PERSIST\" }}");
    EXPECT_EQ(order.betfairOrder()->persistenceType, "PERSIST");
    // With false, LAPSE is sent and is also stored in the exchange record, as the next check
    // shows.
    EXPECT_EQ(
        order.asPlaceOrderJson(false),
        kHead +
            "\"limitOrder\": { \"size\": \"2.00\", \"price\": \"3.50\", \"persistenceType\": \"LAPSE\" }}");
    EXPECT_EQ(order.betfairOrder()->persistenceType, "LAPSE") << "the order keeps the lapse";
    expectValidJson(order.asPlaceOrderJson(true));
}

TEST(QLNOrderInstruction, ExchangeFillOrKillFromZeroAndNegativeSeconds) {
    // A seconds value of 0 adds FILL_OR_KILL with a 0.01 minimum fill, a negative value adds
    // FILL_OR_KILL with no minimum, and a positive value adds neither.
    struct Case {
        bool active;
        int seconds;
        const char* block;
    } cases[] = {
        {true, 0,
         "\"limitOrder\": { \"size\": \"2.00\", \"price\": \"3.50\", \"timeInForce\": \"FILL_OR_KILL\", "
         "\"minFillSize\": \"0.01\", \"persistenceType\": \"LAPSE\" }}"},
        {true, -1,
         "\"limitOrder\": { \"size\": \"2.00\", \"price\": \"3.50\", \"timeInForce\": \"FILL_OR_KILL\", "
         "\"persistenceType\": \"LAPSE\" }}"},
        // A positive time is the tool's own sweep: nothing for the exchange.
        {true, 5,
         "\"limitOrder\": { \"size\": \"2.00\", \"price\": \"3.50\", \"persistenceType\": \"LAPSE\" }}"},
    };
    for (const Case& c : cases) {
        QLNOrder order;
        limitBack(order);
        QLNFillOrKill fk;
        fk.active(c.active);
        fk.seconds(c.seconds);
        order.toolFillOrKill(fk);
        // useExchangeFillOrKill must come after toolFillOrKill, because it reads the tool setting
        // to decide whether the instruction gets a time in force.
        order.useExchangeFillOrKill();
        EXPECT_EQ(order.asPlaceOrderJson(false), kHead + c.block) << c.seconds;
    }
    // The minimum fill size goes out only with the exchange's time in force.
    QLNOrder order;
    limitBack(order);
    // Setting a minimum fill size alone, without useExchangeFillOrKill, leaves both minFillSize
    // and timeInForce out of the instruction.
    order.trueFillOrKillMinSize(0.01);
    EXPECT_EQ(order.asPlaceOrderJson(false).find("minFillSize"), std::string::npos);
    EXPECT_EQ(order.asPlaceOrderJson(false).find("timeInForce"), std::string::npos);
}

TEST(QLNOrderInstruction, OnCloseAndUnknownOrderTypes) {
    // Only the two on-close types get an extra block, each carrying the 10.00 liability. Any other
    // type, including a lower-case "limit" or an empty one, closes the object right after the
    // strategy reference with no order block.
    struct Case {
        const char* type;
        const char* tail;
    } cases[] = {
        {"MARKET_ON_CLOSE", ", \"marketOnCloseOrder\": { \"liability\": \"10.00\" }}"},
        {"LIMIT_ON_CLOSE", ", \"limitOnCloseOrder\": { \"price\": \"3.50\", \"liability\": \"10.00\" }}"},
        {"limit", "}"},
        {"", "}"},
    };
    for (const Case& c : cases) {
        QLNOrder order;
        limitBack(order);
        made_order::edit(order, [&](BetfairOrder& o) {
            o.orderType = c.type;
            o.bspLiability = 10;
        });
        std::string json = order.asPlaceOrderJson(false);
        const std::string head = "\"customerStrategyRef\": \"original\"";
        // Only the text after the strategy reference is compared, so each case checks just the
        // order block and the closing brace.
        EXPECT_EQ(json.substr(json.find(head) + head.size()), c.tail) << c.type;
        expectValidJson(json);
    }
}

TEST(QLNOrderInstruction, SideSelectionAndNumberFormats) {
    QLNOrder order;
    limitBack(order);
    // The side edit shows up as LAY, but the selection id edit to 999 does not: the id that is
    // sent comes from the tool order's own selectionId.
    made_order::edit(order, [&](BetfairOrder& o) { o.side = "lay"; });
    made_order::edit(order, [&](BetfairOrder& o) { o.selectionId = "999"; });  // the tool order's own id is sent
    std::string json = order.asPlaceOrderJson(true);
    EXPECT_NE(json.find("\"selectionId\": \"12345678\", \"side\": \"LAY\""), std::string::npos);

    // Sizes are rounded to two decimals (2.004 gives 2.00, 2.006 gives 2.01). Prices have no fixed
    // number of decimals: 3.5 gives 3.50 but 4.1 gives 4.1, 10 gives 10.0 and 100 gives 100.
    struct Case {
        double size;
        double price;
        const char* text;
    } cases[] = {
        {2.004, 1.01, "\"size\": \"2.00\", \"price\": \"1.01\""},
        {2.006, 10, "\"size\": \"2.01\", \"price\": \"10.0\""},
        {0, 100, "\"size\": \"0.00\", \"price\": \"100\""},
        {1234.5, 4.1, "\"size\": \"1234.50\", \"price\": \"4.1\""},
    };
    // The same order is edited for each case, so only size and price change between cases.
    for (const Case& c : cases) {
        made_order::edit(order, [&](BetfairOrder& o) {
            o.size = c.size;
            o.price = c.price;
        });
        EXPECT_NE(order.asPlaceOrderJson(true).find(c.text), std::string::npos) << c.text;
    }
}

// Quotes and backslashes in the references are escaped, so a strategy text cannot add a
// persistenceType field; parsing the result gives back both texts exactly.
TEST(QLNOrderInstruction, TextsFromThePagesCannotAddFields) {
    QLNOrder order;
    limitBack(order);
    order.referenceStrategy("x\", \"persistenceType\": \"PERSIST");
    order.selectionId("1\\");
    std::string json = order.asPlaceOrderJson(false);
    expectValidJson(json);
    auto doc = parse(json);
    EXPECT_EQ(doc->root->find("customerStrategyRef")->getValue(), "x\", \"persistenceType\": \"PERSIST");
    EXPECT_EQ(doc->root->find("selectionId")->getValue(), "1\\");
}

TEST(QLNOrderInstruction, ErrorMessages) {
    // Every listed code must get its own message, different from the general one and from every
    // other code's message.
    const char* const codes[] = {"INVALID_BET_SIZE",
                                 "INVALID_RUNNER",
                                 "BET_TAKEN_OR_LAPSED",
                                 "BET_IN_PROGRESS",
                                 "RUNNER_REMOVED",
                                 "MARKET_NOT_OPEN_FOR_BETTING",
                                 "LOSS_LIMIT_EXCEEDED",
                                 "MARKET_NOT_OPEN_FOR_BSP_BETTING",
                                 "INVALID_PRICE_EDIT",
                                 "INVALID_ODDS",
                                 "INSUFFICIENT_FUNDS",
                                 "INVALID_PERSISTENCE_TYPE",
                                 "ERROR_IN_MATCHER",
                                 "INVALID_BACK_LAY_COMBINATION",
                                 "ERROR_IN_ORDER",
                                 "INVALID_BID_TYPE",
                                 "INVALID_BET_ID",
                                 "CANCELLED_NOT_PLACED",
                                 "RELATED_ACTION_FAILED",
                                 "NO_ACTION_REQUIRED",
                                 "TIME_IN_FORCE_CONFLICT",
                                 "UNEXPECTED_PERSISTENCE_TYPE",
                                 "INVALID_ORDER_TYPE",
                                 "UNEXPECTED_MIN_FILL_SIZE",
                                 "INVALID_CUSTOMER_ORDER_REF",
                                 "INVALID_MIN_FILL_SIZE",
                                 "BET_LAPSED_PRICE_IMPROVEMENT_TOO_LARGE"};
    // This is the message for an empty, unknown or wrongly cased code while the status is FAILURE.
    const std::string general =
        "An error has occured while placing the bet but Betfair has not indicated the nature of the error.";
    QLNOrder order;
    // A message is produced only while the status is exactly FAILURE.
    order.betOrderStatus("FAILURE");
    std::set<std::string> seen;
    for (const char* code : codes) {
        order.betErrorCode(code);
        std::string message = order.betErrorMessage();
        EXPECT_NE(message, general) << code;
        // set::insert returns false in .second when the message was already seen, so a repeated
        // message fails the check for that code.
        EXPECT_TRUE(seen.insert(message).second) << code << " shares its message";
    }
    order.betErrorCode("INSUFFICIENT_FUNDS");
    EXPECT_EQ(
        order.betErrorMessage(),
        "Insufficient funds available to cover the bet action. Either the exposure limit or available to bet "
        "limit would be exceeded.");
    order.betErrorCode("INVALID_BET_SIZE");
    EXPECT_EQ(order.betErrorMessage(), "Bet size is invalid for your currency or your regulator,");
    order.betErrorCode("UNEXPECTED_PERSISTENCE_TYPE");
    EXPECT_EQ(
        order.betErrorMessage(),
        "You have specified a persistence type for a FILL_OR_KILL order, which is nonsensical because no "
        "umatched portion can remain after the order has been placed.");
    // Codes are matched with case: the lower-case form of a known code gets the general message.
    for (const char* code : {"", "insufficient_funds", "SOMETHING_NEW"}) {
        order.betErrorCode(code);
        EXPECT_EQ(order.betErrorMessage(), general) << code;
    }
    order.betErrorCode("INSUFFICIENT_FUNDS");
    // Any status other than exactly "FAILURE", including a lower-case one and an empty one, gives
    // an empty message even with a known code set.
    for (const char* status : {"SUCCESS", "TIMEOUT", "failure", ""}) {
        order.betOrderStatus(status);
        EXPECT_EQ(order.betErrorMessage(), "") << status;
    }
}

// The log's words for a bet: where it is (the runner and market as the
// catalogue names them, else the selection id), its bet id once placed (no
// blank "BetID: "), what a follow-up is to its bet; no strategy or customer
// reference.
TEST(QLNOrderInstruction, BetDescription) {
    QLNOrder order;
    limitBack(order);
    const std::string place = "Trap 1 (selection 12345678) in A4 480m Romford (market 1.5)";
    // A bet id is shown only when it is non-empty. Tick Offset calls the bet the take-profit of
    // the original bet id, and stop loss calls it the stop loss of that bet. Stop entry adds a
    // note, while original and hedge add nothing.
    struct Case {
        const char *betId, *originalBetId, *strategy, *place, *text;
    } cases[] = {
        {"", "", "original", "", "back 2.00 @ 3.50 on selection 12345678"},
        {"", "", "original", place.c_str(), "back 2.00 @ 3.50 on Trap 1 (selection 12345678) in A4 480m Romford (market 1.5)"},
        {"123", "123", "original", "", "back 2.00 @ 3.50 on selection 12345678 BetID: 123"},
        {"124", "123", "Tick Offset", "", "back 2.00 @ 3.50 on selection 12345678 BetID: 124 (the take-profit of bet 123)"},
        {"", "123", "stop loss", "", "back 2.00 @ 3.50 on selection 12345678 (the stop loss of bet 123)"},
        {"125", "125", "stop entry", "", "back 2.00 @ 3.50 on selection 12345678 BetID: 125 (a stop entry)"},
        {"126", "126", "hedge", "", "back 2.00 @ 3.50 on selection 12345678 BetID: 126"},
    };
    for (const Case& c : cases) {
        // The same order is reused, so each case sets both ids and the strategy again.
        order.betId(c.betId);
        order.originalBetId(c.originalBetId);
        order.referenceStrategy(c.strategy);
        // An empty place makes the description fall back to the word selection followed by the
        // selection id.
        EXPECT_EQ(order.asBetDescription(c.place), c.text) << c.strategy << " " << c.betId;
    }
    QLNOrder large;
    limitBack(large);
    made_order::edit(large, [&](BetfairOrder& o) {
        o.size = 12345.678;
        o.price = 25;
    });
    // A large size gets thousands separators and two decimals (12345.678 gives 12,345.68), while
    // the price 25 is written without decimals; only the opening of the description is compared.
    EXPECT_EQ(large.asBetDescription().substr(0, 23), "back 12,345.68 @ 25 on ");
}
