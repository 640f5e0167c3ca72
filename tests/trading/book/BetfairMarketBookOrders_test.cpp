// Market book: order stream runner changes and their reconciliation with the
// tool's orders (pre-orders bound by customer order reference, known bets by
// bet id, orders the tool did not place), matched totals per price, the bet
// index and the other runners' figures.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BetfairMarketBookTestSupport.h"
#include "trading/market/BetfairMarketBook.h"
#include "trading/runner/BetfairRunner.h"
#include "trading/tools/QLNOrder.h"
#include "support/MadeOrder.h"

using book_test::BookTest;

namespace {

class OrderBookTest : public BookTest {
protected:
    void SetUp() override {
        BookTest::SetUp();
        for (const char* id : {"7017905", "1017905", "100"}) {
            auto runner = BetfairRunner::create();
            runner->selectionId(id);
            book.addRunner(runner);
        }
        runner = book.runnerFromId("7017905");
    }

    // One "uo" item: bet `id`, 2 @ 3.0 back, `matched` of it matched.
    static std::string order(const std::string& id, const std::string& rfo = "", const std::string& rfs = "",
                             double matched = 0, const char* status = "E") {
        return "{\"id\": \"" + id + "\", \"p\": 3, \"s\": 2, \"side\": \"B\", \"status\": \"" + status +
               "\", \"pt\": \"L\", \"ot\": \"L\", \"sm\": " + std::to_string(matched) +
               ", \"sr\": " + std::to_string(2 - matched) + ", \"sl\": 0, \"sc\": 0, \"sv\": 0, \"rfo\": \"" +
               rfo + "\", \"rfs\": \"" + rfs + "\"}";
    }
    bool report(const std::string& members, bool isDelta = true, const std::string& id = "7017905",
                const std::string& account = std::string()) {
        return book_test::applyOrderRunnerChange(book, "{\"id\": " + id + members + "}", isDelta, account);
    }
    // Bet `id` as a listing of the exchange's current orders brings it: 2 @ 3.0 back, all
    // matched, done, on selection 7017905.
    static bool listedOrder(const std::string& id, BetfairOrder& listed) {
        vornXMLDoc document;
        const std::string uo = order(id, "", "", 2, "EC");
        if (!document.parseJSONFromCString(uo.c_str(), long(uo.size()))) return false;
        vornXMLNodeIterator members(document.root);
        if (!listed.fromJsonStreamOrder(members) || !listed.valid) return false;
        listed.selectionId = "7017905";
        return true;
    }
    // The runner's backed stake as its position counts it.
    double backs() {
        double b = 0, l = 0, win = 0, lose = 0;
        runner->calculateBacksAndLays(b, l, win, lose);
        return b;
    }
    std::shared_ptr<QLNOrder> preOrder(const std::string& reference, const std::string& strategy) {
        auto sent = std::make_shared<QLNOrder>();
        sent->referenceOrder(reference);
        sent->referenceStrategy(strategy);
        sent->selectionId(runner->selectionId());
        runner->addPreOrder(sent);
        return sent;
    }
    // The exchange's recorded order image: five runner changes of one
    // message, four of them images of selection 7017905 on four handicap lines.
    void applyRecordedFullImage() {
        const std::string image =
            book_test::readFile(book_test::dataPath("stream/streaming_ocm_FULL_IMAGE.json"));
        book_test::withRoot(image, [&](vornXMLNode* root) {
            for (vornXMLNodeIterator oc(root->find("oc")); oc.cell; oc++) {
                if (oc.first().compare("orc") != 0) continue;
                vornXMLNodeIterator members(oc.second());
                EXPECT_TRUE(book.fromJsonStreamOrderRunnerChange(members, true));
            }
        });
    }
    size_t matchCount() {
        runner->runnerLock.lock();
        size_t count = runner->matches.size();
        EXPECT_EQ(runner->matchMap.size(), count);
        runner->runnerLock.unlock();
        return count;
    }
    double matchSize(const std::string& key) {
        auto found = runner->matchMap.find(key);
        return found == runner->matchMap.end() ? -1 : found->second->size;
    }

    BetfairMarketBook book;
    BetfairMarketBook::RunnerRef runner;
};

}  // namespace

TEST_F(OrderBookTest, PreOrderIsBoundByItsReferenceOnItsFirstReport) {
    auto sent = preOrder("QLN1", "original");
    sent->originalBetId("stale");
    ASSERT_TRUE(report(", \"uo\": [" + order("B1", "QLN1", "original") + "]"));

    EXPECT_EQ(sent->betId(), "B1");
    EXPECT_EQ(sent->originalBetId(), "B1");
    EXPECT_TRUE(sent->betfairOrderSet());
    EXPECT_TRUE(runner->preOrders.empty());
    EXPECT_TRUE(runner->preOrderMap.empty());
    ASSERT_EQ(runner->toolOrders.size(), 1u);
    EXPECT_EQ(runner->toolOrders[0], sent);
    EXPECT_EQ(runner->toolMap.at("B1"), sent);
    EXPECT_EQ(runner->toolMap.at("QLN1"), sent);
    ASSERT_EQ(runner->orders.size(), 1u);
    EXPECT_EQ(runner->orderMap.at("B1"), runner->orders[0].get());
    EXPECT_EQ(runner->orderMap.at("QLN1"), runner->orders[0].get());
    EXPECT_EQ(book.runnerFromBetId("B1"), runner);
    EXPECT_EQ(book.runnerFromBetId("QLN1"), runner);

    // A second report of the same bet only updates.
    ASSERT_TRUE(report(", \"uo\": [" + order("B1", "QLN1", "original", 1.5) + "]"));
    EXPECT_EQ(runner->orders.size(), 1u);
    EXPECT_EQ(runner->toolOrders.size(), 1u);
    EXPECT_DOUBLE_EQ(runner->orders[0]->sizeMatched, 1.5);
    EXPECT_DOUBLE_EQ(sent->betfairOrder()->sizeMatched, 1.5);
}

TEST_F(OrderBookTest, FollowUpsKeepTheirOriginalBetIdExceptStopEntries) {
    const std::pair<std::string, std::string> cases[] = {
        {"stop entry", "B7"}, {"original", "B7"}, {"Tick Offset", "PARENT"}, {"stop loss", "PARENT"}};
    int n = 0;
    for (const auto& c : cases) {
        const std::string reference = "QLN" + std::to_string(++n);
        auto sent = preOrder(reference, c.first);
        sent->originalBetId("PARENT");
        report(", \"uo\": [" + order("B7", reference, c.first) + "]");
        EXPECT_EQ(sent->originalBetId(), c.second) << c.first;
        runner->clear();
        runner->selectionId("7017905");
    }
}

TEST_F(OrderBookTest, OrderTheToolDidNotPlaceGetsAnInactiveToolOrder) {
    ASSERT_TRUE(report(", \"uo\": [" + order("B9") + "]"));
    ASSERT_EQ(runner->orders.size(), 1u);
    EXPECT_EQ(runner->orders[0]->referenceOrder, "B9");
    EXPECT_EQ(runner->orders[0]->referenceStrategy, "original");
    ASSERT_EQ(runner->toolOrders.size(), 1u);
    auto tool = runner->toolOrders[0];
    EXPECT_FALSE(tool->isActive());
    EXPECT_FALSE(tool->toolStopLoss().active());
    EXPECT_FALSE(tool->toolTickOffset().active());
    EXPECT_FALSE(tool->toolFillOrKill().active());
    EXPECT_EQ(tool->betId(), "B9");
    EXPECT_EQ(tool->originalBetId(), "B9");
    EXPECT_EQ(tool->referenceOrder(), "B9");
    EXPECT_EQ(tool->referenceStrategy(), "original");
    EXPECT_TRUE(tool->betfairOrderSet());
    EXPECT_EQ(runner->toolMap.size(), 1u);
    EXPECT_EQ(runner->toolMap.at("B9"), tool);

    // With references of its own, they are kept.
    ASSERT_TRUE(report(", \"uo\": [" + order("B10", "web-1", "manual") + "]"));
    auto other = runner->toolMap.at("B10");
    EXPECT_EQ(other->referenceOrder(), "web-1");
    EXPECT_EQ(other->referenceStrategy(), "manual");
    EXPECT_EQ(runner->toolMap.at("web-1"), other);
    // A later report of that bet without references keeps the copy's.
    ASSERT_TRUE(report(", \"uo\": [" + order("B9", "", "", 2, "EC") + "]"));
    EXPECT_EQ(runner->orderMap.at("B9")->referenceOrder, "B9");
    EXPECT_EQ(runner->orderMap.at("B9")->status, "EXECUTABLE_COMPLETE");
    EXPECT_EQ(runner->toolOrders.size(), 2u);
}

// An order image speaks only for the bets of the account whose session it came
// on. Account A's bets on the runner: A1, placed here under A, 1 of 2 matched,
// and A2, reported on A's stream (placed elsewhere), unmatched. Account B's
// image (of the runner, listing B's bet B1 matched 2; or of the whole account,
// leaving the runner out) closes neither of A's bets, and A's match still
// counts beside B's totals. A's own image, listing nothing, then closes both.
TEST_F(OrderBookTest, AnImageSpeaksOnlyForTheBetsOfItsAccount) {
    struct Case {
        const char* what;
        const char* selection;  // a runner of its own
        bool runnerImage;
        double backs;  // A's 1 beside B's totals
    };
    for (const Case& each : {Case{"B's runner image", "7017905", true, 3},
                             Case{"B's whole-account image", "1017905", false, 1}}) {
        SCOPED_TRACE(each.what);
        runner = book.runnerFromId(each.selection);
        preOrder("QLN-A1", "original")->account("A");
        ASSERT_TRUE(report(", \"mb\": [[3, 1]], \"uo\": [" + order("A1", "QLN-A1", "original", 1) + ", " +
                               order("A2") + "]",
                           true, each.selection, "A"));
        if (each.runnerImage)
            ASSERT_TRUE(report(", \"fullImage\": true, \"mb\": [[3, 2]], \"uo\": [" +
                                   order("B1", "", "", 2, "EC") + "]",
                               false, each.selection, "B"));
        else
            book.clearRunnersLeftOut({}, "B");
        {
            std::lock_guard<VORNRecursiveMutex> held(runner->runnerLock);
            EXPECT_EQ(runner->toolMap.at("A2")->account(), "A") << "reported on A's stream";
            for (const char* bet : {"A1", "A2"}) {
                EXPECT_EQ(runner->orderMap.at(bet)->status, "EXECUTABLE") << bet;
                EXPECT_EQ(runner->toolMap.at(bet)->betState(), QLNBetState::Live) << bet;
            }
            EXPECT_DOUBLE_EQ(runner->orderMap.at("A1")->sizeRemaining, 1);
            EXPECT_DOUBLE_EQ(runner->orderMap.at("A2")->sizeRemaining, 2);
        }
        EXPECT_DOUBLE_EQ(backs(), each.backs);

        ASSERT_TRUE(report(", \"fullImage\": true", false, each.selection, "A"));
        std::lock_guard<VORNRecursiveMutex> held(runner->runnerLock);
        EXPECT_DOUBLE_EQ(runner->orderMap.at("A1")->sizeCancelled, 1);
        EXPECT_DOUBLE_EQ(runner->orderMap.at("A2")->sizeCancelled, 2);
        EXPECT_EQ(runner->toolMap.at("A1")->betState(), QLNBetState::Cancelled);
    }
}

// A bet reported done stays as it finished in both the runner's copy and its
// tool order: a later report (a stale image, a replay) moves neither, so the
// matched and standing stakes the exposure account reads agree.
TEST_F(OrderBookTest, ABetReportedDoneStaysDoneInBothItsCopies) {
    ASSERT_TRUE(report(", \"uo\": [" + order("B7", "", "", 2, "EC") + "]"));
    ASSERT_TRUE(report(", \"uo\": [" + order("B7", "", "", 0.5) + "]"));
    std::lock_guard<VORNRecursiveMutex> held(runner->runnerLock);
    EXPECT_EQ(runner->orderMap.at("B7")->matchedCents(), 200);
    EXPECT_TRUE(runner->orderMap.at("B7")->isComplete());
    EXPECT_EQ(runner->toolMap.at("B7")->matchedCents(), 200);
    EXPECT_EQ(runner->toolMap.at("B7")->betState(), QLNBetState::Complete);
}

// A second bet under one reference (a repeat placed after the exchange's
// de-duplication window) is another bet, never folded into the first.
TEST_F(OrderBookTest, NewBetIdUnderAKnownReferenceIsAnotherBet) {
    report(", \"uo\": [" + order("B1", "R1", "original") + "]");
    report(", \"uo\": [" + order("B1", "R1", "original") + "]");  // now also filed under R1
    ASSERT_TRUE(runner->orderMap.count("R1"));
    report(", \"uo\": [" + order("B2", "R1", "original", 1) + "]");
    ASSERT_EQ(runner->orders.size(), 2u);
    ASSERT_EQ(runner->orderMap.count("B2"), 1u);
    EXPECT_DOUBLE_EQ(runner->orderMap.at("B1")->sizeMatched, 0);
    EXPECT_DOUBLE_EQ(runner->orderMap.at("B2")->sizeMatched, 1);
    ASSERT_EQ(runner->toolOrders.size(), 2u);
    EXPECT_NE(runner->toolMap.at("B2"), runner->toolMap.at("B1"));
    EXPECT_EQ(runner->toolMap.at("B2")->betId(), "B2");
    EXPECT_EQ(book.runnerFromBetId("B2"), runner);
}

TEST_F(OrderBookTest, AReferenceBindsOnlyAnOrderOfTheSameSideAndPrice) {
    // Another bet under the reference of an order sent back 2 @ 3.0 (another run,
    // another copy of the program): a bet of its own, the sent order still waits.
    const std::pair<const char*, double> others[] = {{"BACK", 3.5}, {"LAY", 3.0}};
    int n = 0;
    for (const auto& other : others) {
        const std::string reference = "R" + std::to_string(++n);
        auto sent = preOrder(reference, "original");
        made_order::edit(*sent, [&](BetfairOrder& o) {
            o.side = other.first;
            o.price = other.second;
        });
        ASSERT_TRUE(report(", \"uo\": [" + order("X" + reference, reference, "original") + "]"));
        EXPECT_TRUE(sent->betId().empty()) << other.first << " " << other.second;
        EXPECT_FALSE(sent->betfairOrderSet());
        ASSERT_EQ(runner->preOrders.size(), 1u);
        EXPECT_NE(runner->toolMap.at("X" + reference), sent);
        EXPECT_EQ(runner->preOrderMap.at(reference), sent);
        runner->clear();
        runner->selectionId("7017905");
    }

    // A bound order (back 2 @ 3.0, bet B1) and a lay under its reference.
    auto sent = preOrder("R9", "original");
    made_order::edit(*sent, [&](BetfairOrder& o) {
        o.side = "back";
        o.price = 3.0;
    });
    ASSERT_TRUE(report(", \"uo\": [" + order("B1", "R9", "original") + "]"));
    ASSERT_EQ(sent->betId(), "B1");
    report(", \"uo\": [" + order("B1", "R9", "original") + "]");  // filed under R9 too
    const std::string lay = "{\"id\": \"B5\", \"p\": 3, \"s\": 2, \"side\": \"L\", \"status\": \"E\", "
                            "\"pt\": \"L\", \"ot\": \"L\", \"sm\": 0, \"sr\": 2, \"rfo\": \"R9\"}";
    ASSERT_TRUE(report(", \"uo\": [" + lay + "]"));
    EXPECT_EQ(sent->betfairOrder()->side, "BACK");
    EXPECT_EQ(runner->orderMap.at("B1")->side, "BACK");
    EXPECT_EQ(runner->orders.size(), 2u);
    EXPECT_NE(runner->toolMap.at("B5"), sent);
    EXPECT_EQ(runner->toolMap.at("R9"), sent);
}

TEST_F(OrderBookTest, MatchesArePerPriceAndAnImageStartsThemAfresh) {
    report(", \"mb\": [[2, 1], [3, 4], [2, 5]], \"ml\": [[2, 7]]");
    EXPECT_EQ(matchCount(), 3u);
    EXPECT_DOUBLE_EQ(matchSize("back_2.00"), 5);
    EXPECT_DOUBLE_EQ(matchSize("back_3.00"), 4);
    EXPECT_DOUBLE_EQ(matchSize("lay_2.00"), 7);
    EXPECT_DOUBLE_EQ(runner->matchMap.at("back_2.00")->price, 2);
    EXPECT_EQ(runner->matchMap.at("lay_2.00")->side, "lay");

    // Image of the message: matches emptied before the new ones.
    report(", \"mb\": [[4, 1]]", false);
    EXPECT_EQ(matchCount(), 1u);
    EXPECT_DOUBLE_EQ(matchSize("back_4.0"), 1);
    // The runner change's own flag decides alone.
    report(", \"fullImage\": false, \"mb\": [[5, 1]]", false);
    EXPECT_EQ(matchCount(), 2u);
    report(", \"fullImage\": \"YES\", \"ml\": [[6, 2]]", true);
    EXPECT_EQ(matchCount(), 1u);
    EXPECT_DOUBLE_EQ(matchSize("lay_6.0"), 2);
    report(", \"fullImage\": \"1\"", true);
    EXPECT_EQ(matchCount(), 0u);
}

TEST_F(OrderBookTest, OtherRunnersReceiveTheMatchedFigures) {
    report(", \"mb\": [[3, 10]]");
    for (const char* id : {"1017905", "100"}) {
        auto other = book.runnerFromId(id);
        other->runnerLock.lock();
        auto figures = other->otherBackLays.find("7017905");
        ASSERT_NE(figures, other->otherBackLays.end()) << id;
        EXPECT_DOUBLE_EQ(figures->second.backs, 10);
        EXPECT_DOUBLE_EQ(figures->second.ifWin, 20);
        EXPECT_DOUBLE_EQ(figures->second.ifLose, -10);
        other->runnerLock.unlock();
    }
    runner->runnerLock.lock();
    EXPECT_EQ(runner->otherBackLays.count("7017905"), 0u);
    runner->runnerLock.unlock();
}

TEST_F(OrderBookTest, RecordedFullImageAndOrderLifeCycle) {
    // Five runner changes of one message, four for one selection: every one is
    // an image of its runner, so one match remains, and each bet is known.
    applyRecordedFullImage();
    EXPECT_EQ(matchCount(), 1u);
    EXPECT_DOUBLE_EQ(matchSize("back_2.00"), 2);
    EXPECT_DOUBLE_EQ(runner->handicap, 5.5);
    EXPECT_EQ(runner->orders.size(), 4u);
    EXPECT_EQ(runner->toolOrders.size(), 4u);
    for (const char* bet : {"175706685825", "175706685826", "175706685827"})
        EXPECT_EQ(book.runnerFromBetId(bet), runner) << bet;
    EXPECT_EQ(book.runnerFromBetId("175706685828"), book.runnerFromId("1017905"));

    // A real order from placement to completion, with a new customer reference
    // on its second report.
    auto horse = BetfairRunner::create();
    horse->selectionId("38077860");
    book.addRunner(horse);
    for (const std::string& line : book_test::readLines(book_test::dataPath("replay/ORDER-1.177596575"))) {
        book_test::withRoot(line, [&](vornXMLNode* root) {
            for (vornXMLNodeIterator oc(root->find("oc")); oc.cell; oc++) {
                if (oc.first().compare("orc") != 0) continue;
                vornXMLNodeIterator members(oc.second());
                book.fromJsonStreamOrderRunnerChange(members, true);
            }
        });
    }
    ASSERT_EQ(horse->orders.size(), 1u);
    const BetfairOrder& copy = *horse->orders[0];
    EXPECT_EQ(copy.status, "EXECUTABLE_COMPLETE");
    EXPECT_DOUBLE_EQ(copy.sizeCancelled, 0.8);
    EXPECT_DOUBLE_EQ(copy.sizeRemaining, 0);
    ASSERT_EQ(horse->toolOrders.size(), 1u);
    EXPECT_EQ(horse->toolOrders[0]->betfairOrder()->status, "EXECUTABLE_COMPLETE");
    EXPECT_EQ(horse->toolMap.at("3f15er1109df-138293450392490"), horse->toolOrders[0]);
    EXPECT_EQ(book.runnerFromBetId("34rtr9df-13845490"), horse);
    EXPECT_EQ(book.runnerFromBetId("3f15er1109df-138293450392490"), horse);
    // The runner 37711602 is not in this book: its change changed nothing.
    EXPECT_EQ(book.runnerFromBetId("221073362321"), nullptr);
}

// While the order stream is live the runner's matched totals are its
// position: the recorded message's four images of one selection each carry a
// finished bet matched 2 at 2.00 and totals [[2, 2]], so the position is a
// back of 2 (not the bets' 8), and an empty image leaves none. A bet's match
// counts beyond the totals only when the current orders listed it and no
// stream report has covered it since.
TEST_F(OrderBookTest, TheStreamsMatchedTotalsAreThePosition) {
    applyRecordedFullImage();
    EXPECT_DOUBLE_EQ(backs(), 2);
    ASSERT_TRUE(report("", false));  // an empty runner image
    EXPECT_DOUBLE_EQ(backs(), 0);

    // The stream down, the orders poll lists a new bet matched 2 at 3.00: it
    // counts beyond the (empty) totals until the stream's report covers it.
    BetfairOrder listed;
    ASSERT_TRUE(listedOrder("P1", listed));
    ASSERT_TRUE(book.applyListedOrder(listed, BetfairMarketBook::Listing::Poll));
    EXPECT_DOUBLE_EQ(backs(), 2);
    ASSERT_TRUE(report(", \"mb\": [[3, 2]], \"uo\": [" + order("P1", "", "", 2, "EC") + "]"));
    EXPECT_DOUBLE_EQ(backs(), 2) << "counted once";
    ASSERT_TRUE(report("", false));
    EXPECT_DOUBLE_EQ(backs(), 0);
}

// A finished bet the stream's totals cover leaves the walks of the position
// (its match kept as a sum), and counts as before: once within the totals,
// nothing when the totals say so, and beyond them again once a listing of
// the exchange's current orders brings it (the stream no longer covers it),
// until a report covers it again.
TEST_F(OrderBookTest, AFinishedBetOutOfTheWalksCountsAsBefore) {
    ASSERT_TRUE(report(", \"mb\": [[3, 2]], \"uo\": [" + order("F1", "", "", 2, "EC") + "]"));
    EXPECT_DOUBLE_EQ(backs(), 2);
    ASSERT_TRUE(report(", \"mb\": [[3, 0]]"));
    EXPECT_DOUBLE_EQ(backs(), 0) << "the totals are the position";

    BetfairOrder listed;
    ASSERT_TRUE(listedOrder("F1", listed));
    ASSERT_TRUE(book.applyListedOrder(listed, BetfairMarketBook::Listing::Exchange));
    EXPECT_DOUBLE_EQ(backs(), 2) << "the listed bet counts beyond the totals";
    ASSERT_TRUE(report(", \"mb\": [[3, 2]], \"uo\": [" + order("F1", "", "", 2, "EC") + "]"));
    EXPECT_DOUBLE_EQ(backs(), 2) << "counted once";
    ASSERT_TRUE(report(", \"mb\": [[3, 0]]"));
    EXPECT_DOUBLE_EQ(backs(), 0);
}

TEST_F(OrderBookTest, UnknownSelectionsMissingIdsAndMalformedItems) {
    EXPECT_FALSE(book_test::applyOrderRunnerChange(book, "{\"mb\": [[2, 2]]}", true));
    EXPECT_TRUE(report(", \"mb\": [[2, 2]], \"uo\": [" + order("X1") + "]", true, "999"));
    EXPECT_EQ(book.runnerFromBetId("X1"), nullptr);
    EXPECT_EQ(matchCount(), 0u);

    const char* hostile[] = {
        ", \"mb\": [[2], [], [\"a\"], 5, {\"p\": 1}, [\"NaN\", 1], [2, \"Infinity\"]]",
        ", \"uo\": [5, \"x\", [], {}, {\"p\": 2}, {\"id\": \"\"}]",
        ", \"uo\": {\"id\": {}}",
        ", \"hc\": \"NaN\", \"fullImage\": {}",
        ", \"ml\": {\"a\": 1}",
    };
    for (const char* members : hostile) EXPECT_TRUE(report(members)) << members;
    EXPECT_EQ(matchCount(), 0u);
    EXPECT_EQ(runner->handicap, 0);
    runner->runnerLock.lock();
    for (const auto& copy : runner->orders) EXPECT_FALSE(copy->betId.empty());
    for (const auto& entry : runner->toolMap) EXPECT_NE(entry.second, nullptr);
    runner->runnerLock.unlock();
}
