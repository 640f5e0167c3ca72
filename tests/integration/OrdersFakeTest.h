// Fixture of the order operations' integration tests: the menu and cloud
// fixture (fake exchange over TLS, fixed clock, cloud service account, incident
// record) plus the fake's order book controls, a logged-in client with one open
// market whose runners the test makes, real bets placed and filed on a runner,
// and readers of the recorded order calls.
//
// The market is opened before the login, so its catalogue load fails at once
// and sends nothing; the market stays registered with an empty book that the
// test fills, marked loaded so that it takes bets (orders_test::OpenMarket).
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "exchange/client/BetfairNG.h"
#include "exchange/client/OrdersTestSupport.h"
#include "foundation/vornText.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"
#include "integration/MenuCloudFakeTest.h"
#include "integration/OrderScenarioBook.h"
#include "support/MadeOrder.h"
#include "support/StrictJson.h"
#include "trading/ledger/BetfairLedger.h"

class OrdersFakeTest : public MenuCloudFakeTest {
protected:
    static constexpr const char* kPlacePath = "/exchange/betting/rest/v1.0/placeOrders/";
    static constexpr const char* kCancelPath = "/exchange/betting/rest/v1.0/cancelOrders/";
    static constexpr const char* kUpdatePath = "/exchange/betting/rest/v1.0/updateOrders/";

    void SetUp() override {
        MenuCloudFakeTest::SetUp();
        control("/_fake/orders/reset", "{}");
        ASSERT_TRUE(fake->clear());
    }

    // Scripts one reply; the script may span lines (the control channel takes one).
    static void script(std::string json) {
        for (char& c : json)
            if (c == '\n') c = ' ';
        BetfairNGFakeTest::script(json);
    }

    // A logged-in client with market `marketId` open (empty book).
    std::unique_ptr<orders_test::OpenMarket> openMarket(const std::string& marketId = "1.5",
                                                        std::shared_ptr<BetfairNG> client = nullptr) {
        auto open = std::make_unique<orders_test::OpenMarket>(marketId, client);
        EXPECT_NE(open->book, nullptr);
        EXPECT_EQ(open->client->login(kUser, kPassword, ""), 0) << open->client->getLoginError();
        EXPECT_TRUE(fake->clear());
        return open;
    }

    // A tool order as the pages' reader makes it: active, a new reference.
    static std::shared_ptr<QLNOrder> toolOrder(BetfairNG& client, const std::string& selectionId,
                                               const std::string& side, double price, double size,
                                               const std::string& strategy = "original") {
        auto order = std::make_shared<QLNOrder>();
        order->isActive(true);
        order->referenceOrder(client.ledger().genBetRef());
        order->referenceStrategy(strategy);
        order->selectionId(selectionId);
        made_order::edit(*order, [&](BetfairOrder& o) {
            o.side = side;
            o.price = price;
            o.size = size;
            o.orderType = "LIMIT";
            o.persistenceType = "PERSIST";
        });
        return order;
    }

    // Places real bets at the fake and files them on `runner` as the order stream
    // would report them; returns their tool orders in order.
    std::vector<std::shared_ptr<QLNOrder>> placeAndReport(orders_test::OpenMarket& open,
                                                          BetfairRunner& runner,
                                                          const std::vector<std::pair<double, double>>& bets,
                                                          const std::string& side = "back") {
        BetfairLedger::OrderList orders;
        for (const auto& bet : bets)
            orders.push_back(toolOrder(*open.client, runner.selectionId(), side, bet.first, bet.second));
        BetfairLedger::PlaceStatus status = BetfairLedger::PlaceStatus::NothingToSend;
        open.client->ledger().placeOrders(open.marketId, orders, status);
        std::vector<std::shared_ptr<QLNOrder>> reported;
        for (size_t i = 0; i < orders.size(); ++i) {
            EXPECT_FALSE(orders[i]->betId().empty());
            reported.push_back(open.addBet(runner, orders[i]->betId(), side == "back" ? "BACK" : "LAY",
                                           bets[i].first, bets[i].second));
        }
        EXPECT_TRUE(fake->clear());
        return reported;
    }

    // The order stream's report of one bet in market 1.5 (a back of selection 42
    // unless said), as the client's stream reader takes it (so the market files it).
    static void streamReport(BetfairNG& client, const std::string& betId, double price, double size,
                             double matched, const std::string& reference, const std::string& side = "B",
                             const std::string& strategy = "original", double cancelled = 0,
                             const std::string& selectionId = "42") {
        auto doc = orders_test::document(
            orderChange(betId, price, size, matched, reference, side, strategy, cancelled, selectionId));
        vornXMLNodeIterator members(doc->root);
        client.processMarketOrderChange("1.5", members, true, "");
    }
    // The runner change of such a report, as JSON text.
    static std::string orderChange(const std::string& betId, double price, double size, double matched,
                                   const std::string& reference, const std::string& side,
                                   const std::string& strategy, double cancelled,
                                   const std::string& selectionId) {
        const bool done = matched + cancelled >= size;
        return "{\"id\": " + selectionId + ", \"uo\": [{\"id\": \"" + betId +
               "\", \"p\": " + AsString(price) + ", \"s\": " + AsString(size) + ", \"side\": \"" + side +
               "\", \"status\": \"" + (done ? "EC" : "E") +
               "\", \"pt\": \"P\", \"ot\": \"L\", \"pd\": 1, \"avp\": " + AsString(matched > 0 ? price : 0) +
               ", \"sm\": " + AsString(matched) + ", \"sr\": " + AsString(size - matched - cancelled) +
               ", \"sl\": 0, \"sc\": " + AsString(cancelled) + ", \"sv\": 0, \"rfo\": \"" + reference +
               "\", \"rfs\": \"" + strategy + "\"}]}";
    }

    // The order stream's image of `runner` in market 1.5, as the exchange
    // sends it once a new session's stream subscribes: every bet the runner
    // holds a copy of, as it stands (or as `now` has it, by bet id: a change
    // made while no session was held), and its matched totals with `matched`
    // added ({"back" or "lay", price, size}); taken as the client's stream
    // reader takes it, from the stream of `account` ("" not named).
    static void loginImage(BetfairNG& client, BetfairRunner& runner,
                           const std::vector<BetfairOrder>& now = {},
                           const std::vector<std::tuple<std::string, double, double>>& matched = {},
                           const std::string& account = "") {
        auto doc = orders_test::document(runnerImage(runner, now, matched));
        vornXMLNodeIterator members(doc->root);
        client.processMarketOrderChange("1.5", members, false, account);
    }
    // The same images of `runners` as one subscription message of the
    // account's whole order state, which names market 1.5 with them alone:
    // what it leaves out (a runner with no bets of the account) holds none.
    static void subscriptionImage(BetfairNG& client, const std::vector<BetfairRunner*>& runners) {
        std::string changes;
        for (BetfairRunner* runner : runners)
            changes += (changes.empty() ? "" : ", ") + runnerImage(*runner, {}, {});
        ASSERT_TRUE(client.streamMarket);
        client.streamMarket->getMarketBook()->fromJsonOrders(
            R"({"op": "ocm", "id": 2, "initialClk": "I1", "clk": "C1", "ct": "SUB_IMAGE", )"
            R"("oc": [{"id": "1.5", "fullImage": true, "orc": [)" +
                changes + "]}]}",
            client.getAccountId());
    }
    // loginImage's runner change, as JSON text.
    static std::string runnerImage(BetfairRunner& runner, const std::vector<BetfairOrder>& now,
                                   const std::vector<std::tuple<std::string, double, double>>& matched) {
        std::map<std::pair<std::string, double>, double> totals;
        std::map<std::string, BetfairOrder> bets;
        {
            std::lock_guard<VORNRecursiveMutex> hold(runner.runnerLock);
            for (const auto& match : runner.matches)
                totals[{ToLower(match->side), match->price}] += match->size;
            for (const auto& copy : runner.orders)
                if (copy && !copy->betId.empty()) bets[copy->betId] = *copy;
        }
        for (const BetfairOrder& order : now) bets[order.betId] = order;
        for (const auto& [side, price, size] : matched) totals[{side, price}] += size;
        std::string uo, mb, ml;
        for (const auto& [betId, bet] : bets) {
            const std::string one =
                orderChange(betId, bet.price, bet.size, bet.sizeMatched, bet.referenceOrder,
                            ToLower(bet.side) == "back" ? "B" : "L", bet.referenceStrategy, bet.sizeCancelled,
                            runner.selectionId());
            const size_t from = one.find('{', 1), to = one.rfind(']');
            uo += (uo.empty() ? "" : ", ") + one.substr(from, to - from);
        }
        for (const auto& [at, size] : totals) {
            std::string& list = at.first == "back" ? mb : ml;
            list += (list.empty() ? "[" : ", [") + AsString(at.second) + ", " + AsString(size) + "]";
        }
        return "{\"id\": " + runner.selectionId() + ", \"fullImage\": true, \"mb\": [" + mb + "], \"ml\": [" +
               ml + "], \"uo\": [" + uo + "]}";
    }

    // The recorded bodies sent to `path`, in order.
    // The fake's next reply to an order operation made late, held, lost, ...
    static void fault(const std::string& json) { control("/_fake/orders/fault", json); }
    // Whether the fake holds a reply now: its count ("held":N, a space after
    // the colon or not) is not 0.
    static bool aReplyHeld() {
        const std::string text = control("/_fake/orders/held", "", false);
        size_t at = text.find("\"held\":");
        if (at == std::string::npos) return false;
        at = text.find_first_not_of(' ', at + 7);
        return at != std::string::npos && text[at] >= '1' && text[at] <= '9';
    }
    static std::vector<std::string> bodiesTo(const std::string& path) {
        std::vector<std::string> bodies;
        for (const FakeRequest& request : requestsTo(path)) bodies.push_back(request.body);
        return bodies;
    }

    // The one placement sent since the fake's record was last cleared: its body
    // names `side` and `size`, and `price` when one is given. Callers wrap it in
    // ASSERT_NO_FATAL_FAILURE, so a missing placement ends the test.
    static void expectOnePlacement(const std::string& side, const std::string& size,
                                   const std::string& price = "") {
        const std::vector<std::string> placed = bodiesTo(kPlacePath);
        std::string all;
        for (const std::string& body : placed) all += body + "\n";
        ASSERT_EQ(placed.size(), 1u) << all;
        EXPECT_NE(placed[0].find("\"side\": \"" + side + "\""), std::string::npos) << placed[0];
        EXPECT_NE(placed[0].find("\"size\": \"" + size + "\""), std::string::npos) << placed[0];
        if (!price.empty()) {
            EXPECT_NE(placed[0].find("\"price\": \"" + price + "\""), std::string::npos) << placed[0];
        }
    }

    // expectOnePlacement of `size` at `price` when a size is given (the price
    // may then be null too: not checked); else no placement at all (`none`:
    // what one would mean). Callers wrap it in ASSERT_NO_FATAL_FAILURE.
    static void expectOnePlacementOrNone(const std::string& side, const char* size, const char* price,
                                         const char* none) {
        if (size) {
            expectOnePlacement(side, size, price ? price : "");
        } else {
            EXPECT_TRUE(requestsTo(kPlacePath).empty()) << none;
        }
    }

    // The codes of the incidents the cloud recorded.
    static std::vector<std::string> incidentCodes() {
        std::vector<std::string> codes;
        for (const Incident& incident : incidents()) codes.push_back(incident.code);
        return codes;
    }
    static int incidentCount(const std::string& code) {
        int count = 0;
        for (const std::string& each : incidentCodes()) count += each == code;
        return count;
    }

    // The fake's order book: one record per bet with the members named.
    struct FakeBet {
        std::string betId, marketId, side, status, customerOrderRef, persistenceType;
        double price = 0, size = 0, sizeRemaining = 0, sizeCancelled = 0;
    };
    static std::vector<FakeBet> fakeBets() {
        std::vector<FakeBet> bets;
        order_scenario::forEachBookEntry(control("/_fake/orders/book", "", false), [&](vornXMLNode* entry) {
            FakeBet bet;
            bet.betId = entry->find("betId")->getValue();
            bet.marketId = entry->find("marketId")->getValue();
            bet.side = entry->find("side")->getValue();
            bet.status = entry->find("status")->getValue();
            bet.customerOrderRef = entry->find("customerOrderRef")->getValue();
            bet.persistenceType = entry->find("persistenceType")->getValue();
            entry->find("price")->getValue(bet.price);
            entry->find("size")->getValue(bet.size);
            entry->find("sizeRemaining")->getValue(bet.sizeRemaining);
            entry->find("sizeCancelled")->getValue(bet.sizeCancelled);
            bets.push_back(bet);
        });
        return bets;
    }

    // The message log's records as "category|text|colour", oldest first.
    static std::vector<std::string> messages(BetfairNG& client) {
        const std::string json = client.messageLog.asJson();
        EXPECT_TRUE(strict_json::isValid(json)) << json;
        // The program's reader takes no blank before a colon, which the log writes once.
        std::string wrapped = "{\"m\": " + json + "}";
        for (size_t at = wrapped.find("\" : "); at != std::string::npos; at = wrapped.find("\" : ", at))
            wrapped.erase(at + 1, 1);
        vornXMLDoc document;
        document.parseXMLFromCString(wrapped.c_str(), long(wrapped.size()));
        std::vector<std::string> lines;
        for (vornXMLNodeIterator it(document.root); it.cell; it++) {
            vornXMLNode* entry = it.second();
            if (entry->find("category")->getValue().empty()) continue;
            lines.push_back(entry->find("category")->getValue() + "|" + entry->find("message")->getValue() +
                            "|" + entry->find("color")->getValue());
        }
        return lines;
    }
    // Red message-log lines whose text holds every one of `parts`.
    static int redLinesWith(BetfairNG& client, const std::vector<std::string>& parts) {
        int count = 0;
        for (const std::string& line : messages(client)) {
            bool all = line.size() > 4 && line.compare(line.size() - 4, 4, "|red") == 0;
            for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
            count += all;
        }
        return count;
    }
    static int messageCount(BetfairNG& client, const std::string& category) {
        int count = 0;
        for (const std::string& line : messages(client))
            count += line.compare(0, category.size() + 1, category + "|") == 0;
        return count;
    }
};
