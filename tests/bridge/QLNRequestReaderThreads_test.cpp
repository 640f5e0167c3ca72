// The request reader through the request interface, against the fake exchange
// with a logged-in client, two open markets and real bets at the fake: every
// route is exact; a malformed, incomplete or widening request is refused with
// the field and the reason and sends nothing to the exchange; a multi-item
// request acts on every item; replies and the message log say what was done.
// The client's loop and order threads run, hence "Threads".
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bridge/BridgeClientSupport.h"
#include "exchange/client/BetfairNG.h"
#include "foundation/vornXMLDoc.h"
#include "foundation/vornXMLNode.h"
#include "integration/OrdersFakeTest.h"
#include "trading/runner/RunnerTestSupport.h"
#include "trading/tools/QLNSettings.h"

using bridge_test::encoded;
using bridge_test::notFound;
using bridge_test::reply;
using bridge_test::replyToForm;

namespace {

// An item's members as name and JSON value, in order.
using Members = std::vector<std::pair<std::string, std::string>>;

std::string object(const Members& members) {
    std::string text;
    for (const auto& member : members) text += (text.empty() ? "{" : ", ") + ("\"" + member.first + "\": ") + member.second;
    return text + "}";
}

// `members` with `name` given `value` (a JSON value), or left out when `value` is null.
Members with(Members members, const std::string& name, const char* value) {
    for (auto it = members.begin(); it != members.end(); ++it) {
        if (it->first != name) continue;
        if (value) {
            it->second = value;
        } else {
            members.erase(it);
        }
        return members;
    }
    if (value) members.emplace_back(name, value);
    return members;
}

// `first` followed by `more` (a member may so be given twice).
Members operator+(Members first, const Members& more) {
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

std::string form(const std::string& key, const std::string& json) {
    return key + "=" + encoded(json);
}

std::string bets(const std::string& key, const std::vector<Members>& items) {
    std::string list;
    for (const Members& item : items) list += (list.empty() ? "" : ", ") + object(item);
    return "{\"" + key + "\": [" + list + "]}";
}

const Members kBet = {{"market", "\"1x5\""},       {"selection", "\"42\""},     {"side", "\"back\""},
                      {"price", "\"3\""},          {"betsize", "\"2\""},        {"staketype", "\"S\""},
                      {"category", "\"original\""}, {"persist", "\"0\""},        {"ordertype", "\"LIMIT\""},
                      {"tickoffset", "{\"active\": 0, \"type\": \"H\", \"ticks\": 0, \"percent\": 0, "
                                     "\"ticksorpercent\": \"T\"}"},
                      {"stoploss", "{\"active\": 0, \"type\": \"H\", \"ticks\": 0, \"percent\": 0, "
                                   "\"ticksorpercent\": \"T\"}"},
                      {"fillorkill", "{\"active\": 0, \"seconds\": 0}"}};

std::string respMsg(const std::string& text) {
    vornXMLDoc document;
    if (!document.parseStrictJSON(text.data(), text.size())) return "(not JSON) " + text;
    return document.root->find("respMsg")->getValue();
}

int readerRespCode(const std::string& text) {
    vornXMLDoc document;
    int code = 12345;
    if (document.parseStrictJSON(text.data(), text.size())) document.root->find("respCode")->getValue(code);
    return code;
}

class QLNRequestReaderThreads : public OrdersFakeTest {
protected:
    static void SetUpTestSuite() {
        OrdersFakeTest::SetUpTestSuite();
        char pattern[] = "/tmp/qln-reader-data-XXXXXX";
        const char* made = mkdtemp(pattern);
        dataHome = made ? made : "/tmp";
        setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    }
    static void TearDownTestSuite() {
        unsetenv("XDG_DATA_HOME");
        OrdersFakeTest::TearDownTestSuite();
    }

    void SetUp() override {
        OrdersFakeTest::SetUp();
        bridge_test::useTestResources();
        QLNSettings::instance()->clear();
        BetfairNG::terminate();
        client = BetfairNG::instance();
        // Market 1.6 is registered before the login opens 1.5 (neither loads a catalogue).
        other = std::make_unique<orders_test::OpenMarket>("1.6", client);
        open = openMarket("1.5", client);
        first = open->addRunner("42");
        std::shared_ptr<BetfairRunner> second = open->addRunner("43");
        std::shared_ptr<BetfairRunner> elsewhere = other->addRunner("61");
        back42 = placeAndReport(*open, *first, {{3.0, 2.0}})[0]->betId();
        lay42 = placeAndReport(*open, *first, {{5.0, 2.0}}, "lay")[0]->betId();
        back43 = placeAndReport(*open, *second, {{4.0, 2.0}})[0]->betId();
        back61 = placeAndReport(*other, *elsewhere, {{6.0, 2.0}})[0]->betId();
    }
    void TearDown() override {
        if (client) {
            EXPECT_TRUE(orders_test::waitForOrderThreads(*client));
        }
        first.reset();
        open.reset();
        other.reset();
        client.reset();
        EXPECT_TRUE(bridge_test::releaseClient());
        OrdersFakeTest::TearDown();
    }

    // The order calls (place, cancel, update, replace) the fake has received.
    static size_t orderCalls() {
        return requestsTo(kPlacePath).size() + requestsTo(kCancelPath).size() + requestsTo(kUpdatePath).size() +
               requestsTo("/exchange/betting/rest/v1.0/replaceOrders/").size();
    }

    // The fake's bets that are still live, by bet id.
    static std::vector<std::string> liveBets() {
        std::vector<std::string> live;
        for (const FakeBet& bet : fakeBets())
            if (bet.status == "EXECUTABLE") live.push_back(bet.betId);
        return live;
    }

    // Sends a request and waits until the order threads it started have ended.
    std::string send(const std::string& path, const std::string* body = nullptr) {
        const std::string text = body ? replyToForm(path, *body) : reply(path);
        EXPECT_TRUE(orders_test::waitForOrderThreads(*client));
        return text;
    }

    static inline std::string dataHome;
    std::shared_ptr<BetfairNG> client;
    std::unique_ptr<orders_test::OpenMarket> open, other;
    std::shared_ptr<BetfairRunner> first;  // selection 42 of market 1.5
    std::string back42, lay42, back43, back61;
};

}  // namespace

// The operation table is the list of routes: a longer name never runs the
// shorter operation, whatever it carries.
TEST_F(QLNRequestReaderThreads, EveryRouteIsExact) {
    const std::string placement = form("bets", bets("bets", {kBet}));
    const std::vector<std::string> paths = client::QLNSchemeHandler::operationPaths();
    ASSERT_GE(paths.size(), 37u);
    for (const std::string& path : paths) {
        // "logout/" becomes "logoutXYZ/", "placeBets" "placeBetsXYZ".
        std::string longer = path;
        longer.insert(path.back() == '/' ? path.size() - 1 : path.size(), "XYZ");
        EXPECT_EQ(send(longer, &placement), notFound(bridge_test::api(longer))) << longer;
    }
    for (const char* path : {"checklogin/", "placeBets/", "logout/x", "getMarketDelta/1"})
        EXPECT_EQ(send(path), notFound(bridge_test::api(path))) << path;
    EXPECT_EQ(orderCalls(), 0u);
    EXPECT_EQ(liveBets().size(), 4u);
    EXPECT_TRUE(client->isLoggedIn());  // "logoutXYZ/" did not log out
}

// Each request below is malformed, incomplete or would act on more than it
// names: it is refused with the field and the reason, before anything is sent.
TEST_F(QLNRequestReaderThreads, BadRequestsAreRefusedWithTheFieldAndNothingIsSent) {
    const Members cancelSide = {{"marketId", "\"1x5\""}, {"selectionId", "\"42\""}, {"side", "\"back\""}};
    const Members cancelPrice = with(cancelSide, "price", "\"3\"");
    const Members move = {{"marketId", "\"1x5\""}, {"selectionId", "\"42\""}, {"fromPrice", "\"3\""},
                          {"toPrice", "\"4\""},    {"side", "\"back\""}};
    const Members hedgeAt = {{"marketId", "\"1x5\""}, {"selectionId", "\"42\""}, {"price", "\"3\""}};
    const Members hedgeOwn = with(with(with(hedgeAt, "side", "\"lay\""), "amount", "\"2\""), "type", "\"hedge\"");
    const std::string sixteen = "\"" + std::string(16, 's') + "\"";
    const auto stakeSet = [](const std::string& set) {
        return form("settings", "{\"stakesets\": {\"set1\": " + set + "}}") + "&name=default";
    };
    const std::string nothing = "Nothing was done.";
    struct Case {
        std::string path;
        std::string body;  // empty: a GET
        std::string says;  // a part of the refusal's message
    } cases[] = {
        // Numbers are read whole.
        {"placeBets", form("bets", bets("bets", {with(kBet, "betsize", "\"2,5\"")})), "betsize \"2,5\" is not a number"},
        {"placeBets", form("bets", bets("bets", {with(kBet, "betsize", "\"2abc\"")})), "betsize \"2abc\" is not a number"},
        {"placeBets", form("bets", bets("bets", {with(kBet, "price", "\"2.5x\"")})), "price \"2.5x\" is not a number"},
        {"repriceBet", form("betMove", bets("betMove", {with(move, "toPrice", "\"65abc\"")})),
         "toPrice \"65abc\" is not a number"},
        {"cancelBetsAtPrice", form("bets", bets("bets", {with(cancelPrice, "price", "\"20abc\"")})),
         "price \"20abc\" is not a number"},
        {"placeBets",
         form("bets", bets("bets", {with(kBet, "tickoffset",
                                         "{\"active\": 1, \"type\": \"H\", \"ticks\": \"2abc\", \"percent\": 0, "
                                         "\"ticksorpercent\": \"T\"}")})),
         "tickoffset ticks \"2abc\" is not a number"},
        {"placeBets", form("bets", bets("bets", {with(kBet, "fillorkill", "{\"active\": 1, \"seconds\": \"0x10\"}")})),
         "fillorkill seconds \"0x10\" is not a number"},
        // Invalid values are refused, not sent.
        {"placeBets", form("bets", bets("bets", {with(kBet, "side", "\"foo\"")})), "side \"foo\" is not back or lay"},
        {"placeBets", form("bets", bets("bets", {with(kBet, "ordertype", "\"FOO\"")})), "ordertype \"FOO\" is not LIMIT"},
        {"placeBets", form("bets", bets("bets", {with(kBet, "market", "\"zzz\"")})), "market \"zzz\" is not a market id"},
        // One bad item refuses the whole request: the good one is not placed either.
        {"placeBets", form("bets", bets("bets", {kBet, with(kBet, "betsize", "\"2abc\"")})), "bets item 2: betsize"},
        // Missing fields never widen what is acted on.
        {"cancelBetsOnSide", form("bets", bets("bets", {with(cancelSide, "selectionId", nullptr)})),
         "selectionId is missing"},
        {"repriceBet", form("betMove", bets("betMove", {with(move, "side", nullptr)})), "side is missing"},
        {"repriceBet", form("betMove", bets("betMove", {with(move, "side", "\"foo\"")})), "side \"foo\" is not back or lay"},
        {"repriceBet", form("betMove", bets("betMove", {move, move})), "it takes one"},
        // Requests that name nothing to act on.
        {"cancelBet", "bets=", "the bets field is empty"},
        {"cancelBet", form("bets", "{\"bets\": []}"), "names no bets item"},
        {"cancelBet", form("bets", bets("bets", {{{"marketId", "\"1x5\""}}})), "betId is missing"},
        {"cancelBet", form("bets", bets("bets", {{{"marketId", "\"zz\""}, {"betId", "\"" + back42 + "\""}}})),
         "marketId \"zz\" is not a market id"},
        {"cancelBet", form("bets", bets("bets", {{{"marketId", "\"1x5\""}, {"betId", "\"999999\""}}})),
         "none of the bets is known to Quillon: 999999"},
        {"cancelAllMarketBets", "marketId=", "marketId \"\" is not a market id"},
        {"cancelAllMarketBets", "marketId=abc", "marketId \"abc\" is not a market id"},
        {"setActiveMarket/zzz", "", "market id \"zzz\" is not a market id"},
        {"menuToggleFavourite/1x999999", "", "1x999999 is in no menu"},
        // A member given twice is no choice to guess between.
        {"cancelBetsOnSide", form("bets", bets("bets", {with(cancelSide, "side", "\"lay\"") + Members{{"side", "\"back\""}}})),
         "side is given twice"},
        {"placeBets", form("bets", bets("bets", {with(kBet, "price", "\"3\"") + Members{{"price", "\"1000\""}}})),
         "price is given twice"},
        // A price off the ladder or an amount the exchange cannot take refuses the whole request.
        {"placeBets", form("bets", bets("bets", {kBet, with(kBet, "price", "\"3.33\"")})),
         "bets item 2: price \"3.33\" is not a price of the exchange's ladder"},
        {"cancelBetsAtPrice", form("bets", bets("bets", {with(cancelPrice, "price", "\"1000.5\"")})),
         "price \"1000.5\" is not a price of the exchange's ladder"},
        {"placeBets", form("bets", bets("bets", {with(kBet, "betsize", "\"0.005\"")})),
         "betsize \"0.005\" is not an amount"},
        {"placeBets", form("bets", bets("bets", {with(kBet, "betsize", ("\"" + std::string(32, '9') + "\"").c_str())})),
         "is not an amount"},
        // A bet the client refuses (its market is not open) keeps the request's other bets back too.
        {"placeBets", form("bets", bets("bets", {kBet, with(kBet, "market", "\"1x9\"")})),
         "Failed to place 1 of 2 bets, so none of them was sent"},
        // More bets than the exchange takes in one call are refused, not sent to be refused there.
        {"placeBets", form("bets", bets("bets", std::vector<Members>(201, kBet))),
         "the request holds 201 bets items; Betfair takes at most 200 in one call"},
        // A move to the price the bets are at would only cancel and re-place them.
        {"repriceBet", form("betMove", bets("betMove", {with(move, "toPrice", "\"3.0\"")})), "the price they are at"},
        // A tool object is applied whole or not at all.
        {"updateStopEntry", form("stopentry", "{\"marketId\": \"1x5\", \"selectionId\": \"42\", \"stopentrytool\": {}}"),
         "stopentrytool is not"},
        {"updateStopEntry",
         form("stopentry", "{\"marketId\": \"1x5\", \"selectionId\": \"42\", \"stopentrytool\": {\"active\": 1}}"),
         "stopentrytool is not"},
        {"defaults/set/", "settings=%7B%7D&name=default", "the settings field is not a JSON object with members"},
        {"defaults/set/", "settings=5&name=default", "the settings field is not a JSON object with members"},
        {"defaults/set/", form("settings", "{\"stakesets\": {\"set1\": [\"abc\", \"-5\", \"1e9\", \"0\", \"x\"]}}") +
                              "&name=default",
         "stake set 1 holds \"abc\", not a stake from 0.01 to 999.99"},
        // An empty item refuses the request, wherever it stands.
        {"placeBets", form("bets", "{\"bets\": [{}, " + object(kBet) + "]}"), "a bets item is an empty object"},
        {"cancelBetsOnSide", form("bets", "{\"bets\": [" + object(cancelSide) + ", { }]}"),
         "a bets item is an empty object"},
        // Texts sent as the exchange's strategy reference fit its 15 bytes.
        {"placeBets", form("bets", bets("bets", {with(kBet, "category", sixteen.c_str())})),
         "category " + sixteen + " is longer than the 15 bytes Betfair takes"},
        {"hedge", form("bets", bets("bets", {with(hedgeOwn, "type", sixteen.c_str())})),
         "type " + sixteen + " is longer than the 15 bytes Betfair takes"},
        // One closing bet a runner: a runner named twice is no choice to guess between.
        {"layHedgeBetAtPrice", form("bets", bets("bets", {hedgeAt, with(hedgeAt, "price", "\"4\"")})),
         "bets items 1 and 2 both name selectionId \"42\""},
        {"hedge", form("bets", bets("bets", {hedgeOwn, hedgeOwn})), "bets items 1 and 2 both name selectionId"},
        // A pair hedge names a runner of the market (42 holds a matched position to hedge).
        {"layHedgeBetAtPrice", form("bets", bets("bets", {with(hedgeAt, "optihedge", "\"999\"")})),
         "the optihedge selection 999 is not in the market"},
        // A saved stake is read whole: every stake offered back is one a bet takes.
        {"defaults/set/", stakeSet("[\"2abc\", \"2\", \"2\", \"2\", \"2\"]"), "stake set 1 holds \"2abc\""},
        {"defaults/set/", stakeSet("[\"2\", \"0x10\", \"2\", \"2\", \"2\"]"), "stake set 1 holds \"0x10\""},
        {"defaults/set/", stakeSet("[\"2\", \"2\", \" 2\", \"2\", \"2\"]"), "stake set 1 holds \" 2\""},
        {"defaults/set/", stakeSet("[\"2\", \"2\", \"2\", \"2.505\", \"2\"]"), "stake set 1 holds \"2.505\""},
    };
    runner_test::addMatch(*first, "back", 3.0, 10);
    const std::string setName = "name=default";
    const std::string stakes = send("defaults/get/", &setName);
    ASSERT_NE(stakes.find("\"set1\": [ \"2.00\""), std::string::npos) << stakes;
    for (const Case& c : cases) {
        const std::string text = c.body.empty() ? send(c.path) : send(c.path, &c.body);
        EXPECT_EQ(readerRespCode(text), -1001) << c.path << " " << c.body << "\n" << text;
        EXPECT_NE(respMsg(text).find(c.says), std::string::npos) << c.path << " " << c.body << "\n" << text;
        EXPECT_EQ(orderCalls(), 0u) << c.path << " " << c.body;
    }
    EXPECT_EQ(liveBets().size(), 4u);
    // No invalid stake was saved: the stored settings are as they were.
    EXPECT_EQ(send("defaults/get/", &setName), stakes);
    EXPECT_EQ(client->getActiveMarketId(), "1.5");
}

// The shapes the pages send keep their documented meaning beside the
// refusals above: an explicit empty side (or "all") is both sides, an explicit
// empty selection every selection of the market, fields after the one a
// settings load reads are ignored, empty market settings store the defaults, a
// segment after emailFromUsername is its parameter, and the login makes the
// account of the settings known. A bet at a limit on close names its price.
// The steps run in order on the fixture's bets: back42 (3), lay42 (5), back43
// (4) in market 1.5 and back61 (6) in 1.6.
TEST_F(QLNRequestReaderThreads, DocumentedShapesKeepTheirMeaning) {
    // A settings object that has known no account yet, as at a start.
    QLNSettings::instance()->loadSettings("", "default");
    QLNSettings::instance()->clear();
    std::string settingsFile;
    ASSERT_TRUE(QLNSettings::settingsPath("quillon", "default", settingsFile));
    std::remove(settingsFile.c_str());

    const Members side42 = {{"marketId", "\"1x5\""}, {"selectionId", "\"42\""}, {"side", "\"\""}};
    const Members move42 = {{"marketId", "\"1x5\""}, {"selectionId", "\"42\""}, {"fromPrice", "\"3\""},
                            {"toPrice", "\"3.5\""},  {"side", "\"\""}};
    const Members anySelection = {{"marketId", "\"1x5\""}, {"selectionId", "\"\""}, {"side", "\"back\""},
                                  {"price", "\"4\""}};
    const Members all61 = {{"marketId", "\"1x6\""}, {"selectionId", "\"61\""}, {"side", "\"all\""}};
    const Members onClose = with(with(with(with(kBet, "ordertype", "\"LIMIT_ON_CLOSE\""), "price", nullptr),
                                      "betsize", nullptr),
                                 "bspliability", "\"25\"");
    std::string moved;  // the bet id the move placed
    const auto live = [](std::vector<std::string> expected) {
        std::vector<std::string> now = liveBets();
        std::sort(now.begin(), now.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(now, expected);
    };
    struct Case {
        std::string path;
        std::string body;  // empty: a GET
        int code;
        std::string says;  // a part of the reply
        std::function<void()> then;  // checks what the step did
    } cases[] = {
        {"emailFromUsername/trader", "", 0, "\"email\": \"\"", nullptr},
        {"emailFromUsername/a/b", "", -1001, "Invalid parameters", nullptr},
        // Logged in, the first request of the settings is a save: it goes to the account's file.
        {"defaults/set/", form("settings", "{\"stakesets\": {\"set1\": [\"3\", \"4\", \"5\", \"6\", \"7\"]}}") +
                              "&name=default",
         0, "Success",
         [&] {
             EXPECT_NE(bridge_test::readFile(settingsFile).find("stakeset1=3"), std::string::npos)
                 << settingsFile;
         }},
        // A page's load names the set first and adds a cache-buster field.
        {"defaults/get/", "setname=default&_=1700000000000", 0, "\"set1\": [ \"3", nullptr},
        {"market/settings/save/", "marketId=1x5&settings=", 0, "Success",
         [&] {
             EXPECT_NE(send("market/settings/get/1x5").find("\"gridOrLadder\": \"grid\""), std::string::npos);
         }},
        // Both sides of 42 at 3: the back bet moves to 3.5.
        {"repriceBet", form("betMove", bets("betMove", {move42})), 0, "Success",
         [&] {
             for (const FakeBet& bet : fakeBets())
                 if (bet.status == "EXECUTABLE" && bet.price == 3.5) moved = bet.betId;
             ASSERT_FALSE(moved.empty());
             live({lay42, back43, back61, moved});
         }},
        // Both sides of 42: the lay and the moved back.
        {"cancelBetsOnSide", form("bets", bets("bets", {side42})), 0, "Success",
         [&] { live({back43, back61}); }},
        // Every selection of 1.5 at 4 on the back side: 43's bet.
        {"cancelBetsAtPrice", form("bets", bets("bets", {anySelection})), 0, "Success",
         [&] { live({back61}); }},
        {"cancelBetsOnSide", form("bets", bets("bets", {all61})), 0, "Success",
         [&] { live({}); }},
        // A limit on close without a price would go out as price " ", which Betfair refuses.
        {"placeBets", form("bets", bets("bets", {onClose})), -1001,
         "price is missing: a LIMIT_ON_CLOSE bet names its price",
         [&] { EXPECT_EQ(requestsTo(kPlacePath).size(), 1u); }},
        // With its price it goes out with it.
        {"placeBets", form("bets", bets("bets", {with(onClose, "price", "\"3\"")})), 0, "Success",
         [&] {
             const std::vector<FakeRequest> calls = requestsTo(kPlacePath);
             ASSERT_EQ(calls.size(), 2u);
             EXPECT_NE(calls[1].body.find("\"limitOnCloseOrder\": { \"price\": \"3.00\", \"liability\": \"25.00\""),
                       std::string::npos)
                 << calls[1].body;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.body);
        const std::string text = c.body.empty() ? send(c.path) : send(c.path, &c.body);
        EXPECT_EQ(readerRespCode(text), c.code) << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
        if (c.then) c.then();
    }
}

// Logged out (the client after a logout has never logged in): every request
// that needs a session says so in one wording, at once, and the ones the log
// should carry are there in red.
TEST_F(QLNRequestReaderThreads, LoggedOutRequestsSayNotLoggedIn) {
    EXPECT_EQ(readerRespCode(send("logout/")), 0);
    client = BetfairNG::instance();
    ASSERT_FALSE(client->isLoggedIn());
    const std::string placement = form("bets", bets("bets", {kBet}));
    struct Case {
        std::string path;
        std::string body;  // empty: a GET
        bool logged;       // a red line says it too
    } cases[] = {
        {"menuOpenMarket/1x5", "", true},
        {"getMarketDelta", "", false},
        {"getMarketMeta", "", false},
        {"placeBets", placement, true},
    };
    for (const Case& c : cases) {
        const int before = redLinesWith(*client, {"Not logged in."});
        const std::string text = c.body.empty() ? send(c.path) : send(c.path, &c.body);
        EXPECT_EQ(readerRespCode(text), -1001) << c.path << "\n" << text;
        EXPECT_EQ(respMsg(text).rfind("Not logged in.", 0), 0u) << c.path << "\n" << text;
        EXPECT_EQ(redLinesWith(*client, {"Not logged in."}), before + (c.logged ? 1 : 0)) << c.path;
    }
    EXPECT_EQ(redLinesWith(*client, {"session with Betfair"}), 0);
    EXPECT_EQ(client->getBetfairMarket("1.5"), nullptr);  // no market kept that could not load
    EXPECT_EQ(orderCalls(), 0u);
}

// A multi-item request acts on every item: a cancel on two sides of two
// selections, and a cancel of bets in two markets.
TEST_F(QLNRequestReaderThreads, AMultiItemRequestActsOnEveryItem) {
    const std::string onSides =
        form("bets", bets("bets", {{{"marketId", "\"1x5\""}, {"selectionId", "\"42\""}, {"side", "\"lay\""}},
                                   {{"marketId", "\"1x5\""}, {"selectionId", "\"43\""}, {"side", "\"back\""}}}));
    EXPECT_EQ(send("cancelBetsOnSide", &onSides), "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    EXPECT_EQ(liveBets(), (std::vector<std::string>{back42, back61}));

    const std::string twoMarkets = form(
        "bets", bets("bets", {{{"marketId", "\"1x5\""}, {"betId", "\"" + back42 + "\""}},
                              {{"marketId", "\"1x6\""}, {"betId", "\"" + back61 + "\""}}}));
    EXPECT_EQ(send("cancelBet", &twoMarkets), "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    EXPECT_TRUE(liveBets().empty());
    EXPECT_EQ(requestsTo(kCancelPath).size(), 3u);  // one call for the sides' market, one a market
}

// The cancels' log entries say what was sent; none is written for a runner
// with nothing to cancel; once logged out, the cancels say so.
TEST_F(QLNRequestReaderThreads, CancelsSayWhatWasDone) {
    const std::string onSide =
        form("bets", bets("bets", {{{"marketId", "\"1x5\""}, {"selectionId", "\"43\""}, {"side", "\"back\""}}}));
    EXPECT_EQ(readerRespCode(send("cancelBetsOnSide", &onSide)), 0);
    EXPECT_EQ(redLinesWith(*client, {"Found bets"}), 0);
    EXPECT_EQ(redLinesWith(*client, {"Cancel Orders()"}), 0);
    int said = 0;
    for (const std::string& line : messages(*client))
        said += line.find("asked Betfair to cancel 1 bet of market 1.5: " + back43) != std::string::npos;
    EXPECT_EQ(said, 1);

    EXPECT_EQ(readerRespCode(send("logout/")), 0);
    const std::string afterLogout =
        form("bets", bets("bets", {{{"marketId", "\"1x5\""}, {"selectionId", "\"42\""}, {"side", "\"back\""}}}));
    for (const auto& request : std::vector<std::pair<std::string, std::string>>{
             {"cancelBetsOnSide", afterLogout}, {"cancelAllMarketBets", "marketId=1x5"}}) {
        const std::string text = send(request.first, &request.second);
        EXPECT_EQ(readerRespCode(text), -1001) << request.first << "\n" << text;
        // A fresh client after the logout holds no session: not logged in.
        EXPECT_EQ(respMsg(text), "Not logged in. Nothing was cancelled.") << request.first << "\n" << text;
    }
}

// A cancel of several items names the items that matched nothing; one that
// finds more bets than the exchange takes in a call sends them in several.
TEST_F(QLNRequestReaderThreads, CancelsClaimNoMoreThanWasDone) {
    const Members on42 = {{"marketId", "\"1x5\""}, {"selectionId", "\"42\""}, {"side", "\"back\""}};
    const Members lay43 = {{"marketId", "\"1x5\""}, {"selectionId", "\"43\""}, {"side", "\"lay\""}};
    const std::string onSide = form("bets", bets("bets", {on42, lay43}));
    std::string text = send("cancelBetsOnSide", &onSide);
    EXPECT_EQ(readerRespCode(text), -1001) << text;
    EXPECT_NE(respMsg(text).find("no unmatched bet matched item 2 (selection 43, lay)"), std::string::npos) << text;
    EXPECT_EQ(liveBets(), (std::vector<std::string>{lay42, back43, back61}));

    const std::string atPrice = form("bets", bets("bets", {with(lay43, "price", "\"9\""),
                                                           with(with(lay43, "side", "\"back\""), "price", "\"4\"")}));
    text = send("cancelBetsAtPrice", &atPrice);
    EXPECT_EQ(readerRespCode(text), -1001) << text;
    EXPECT_NE(respMsg(text).find("matched item 1 (selection 43, lay at 9"), std::string::npos) << text;
    EXPECT_EQ(liveBets(), (std::vector<std::string>{lay42, back61}));

    // 61 bets on one side: two calls, each within the exchange's 60.
    ASSERT_TRUE(fake->clear());
    const std::vector<std::shared_ptr<QLNOrder>> many =
        placeAndReport(*open, *first, std::vector<std::pair<double, double>>(61, {3.0, 2.0}));
    ASSERT_EQ(liveBets().size(), 63u);
    const std::string all42 = form("bets", bets("bets", {on42}));
    text = send("cancelBetsOnSide", &all42);
    EXPECT_EQ(text, "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    EXPECT_EQ(liveBets(), (std::vector<std::string>{lay42, back61}));
    const std::vector<FakeRequest> calls = requestsTo(kCancelPath);
    ASSERT_EQ(calls.size(), 2u);
    for (const FakeRequest& call : calls) {
        size_t ids = 0;
        for (size_t at = call.body.find("betId"); at != std::string::npos; at = call.body.find("betId", at + 1)) ++ids;
        EXPECT_LE(ids, 60u) << call.body;
    }
    int said = 0;
    for (const std::string& line : messages(*client)) said += line.find("in 2 calls: Betfair takes at most 60") != std::string::npos;
    EXPECT_EQ(said, 1);
}

// A logout says whether it ended a session; the pages go to the login either way.
TEST_F(QLNRequestReaderThreads, LogoutSaysWhetherASessionEnded) {
    EXPECT_EQ(send("logout/"), "{ \"respCode\": 0, \"respMsg\": \"Success\" }");
    client = BetfairNG::instance();
    const std::string again = send("logout/");
    EXPECT_EQ(readerRespCode(again), 0) << again;
    EXPECT_EQ(respMsg(again), "Already logged out: there was no session to end.");
}

// Two tabs of an outside browser that name themselves on the delta poll count
// as two pages: a bet's closed row stays until each has been sent it twice.
TEST_F(QLNRequestReaderThreads, TabsThatNameThemselvesAreEachSentAClosedRow) {
    ASSERT_EQ(readerRespCode(send("setActiveMarket/1x5")), 0);
    const auto closedRows = [this](const char* tab) {
        vornClock::advanceMs(250);  // a page's pace (the fixture's clock stands still)
        const std::string delta = send(std::string("getMarketDelta?page=") + tab);
        EXPECT_NE(delta.find("\"marketDelta\""), std::string::npos) << delta;
        size_t count = 0;
        for (size_t at = delta.find("\"isValid\": 0"); at != std::string::npos; at = delta.find("\"isValid\": 0", at + 1))
            ++count;
        return count;
    };
    EXPECT_EQ(closedRows("tabA"), 0u);
    EXPECT_EQ(closedRows("tabB"), 0u);
    const std::shared_ptr<QLNOrder> bet = first->betFromId(back42);
    ASSERT_TRUE(bet);
    streamReport(*client, back42, 3.0, 2.0, 0, bet->referenceOrder(), "B", "original", 2.0);
    for (int poll = 0; poll < 3; ++poll) EXPECT_EQ(closedRows("tabA"), 1u) << "tab A's poll " << poll;
    EXPECT_EQ(closedRows("tabB"), 1u);
    EXPECT_EQ(closedRows("tabB"), 1u);
    EXPECT_EQ(closedRows("tabA"), 0u);
    EXPECT_EQ(closedRows("tabB"), 0u);
}
