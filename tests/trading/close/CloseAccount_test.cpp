// A close belongs to the account whose bet it closes: another account's
// login neither resumes it nor lets it place, however many come between, and
// its own account's next login resumes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trading/close/CloseBook.h"

namespace {

using namespace ledger;

CloseSetup stopOf(const std::string& original, const std::string& account) {
    CloseSetup setup;
    setup.kind = CloseKind::Stop;
    setup.market = "1.23";
    setup.selection = "42";
    setup.name = "back 10 @ 3.00 (" + original + ")";
    setup.original = original;
    setup.side = Side::Lay;
    setup.account = account;
    return setup;
}

// The selection as a pass takes it with `session` the account logged in:
// each acting close's own back of 10 at 3.00, laid at 3.15.
CloseBook::FactsOf factsUnder(const std::string& session) {
    return [session](const std::string&, const std::vector<Close>&, const std::vector<CloseBook::Id>& ids) {
        CloseBook::SelectionFacts out;
        out.sessionAccount = session;
        for (CloseBook::Id id : ids) {
            out.selection.matched.count(Side::Back, 3.0, 1000);
            CloseTerms terms;
            terms.price = 3.15;
            terms.bets.push_back(CloseBet{"b" + std::to_string(id), Side::Back, Measure::Stake, 1000, 3.0, 0, 3.0,
                                          false, false});
            out.closes[id].terms = terms;
        }
        return out;
    };
}

CloseEvent of(CloseEventKind kind, const std::string& account = std::string()) {
    CloseEvent event = closeEventOf(kind);
    event.account = account;
    if (kind == CloseEventKind::Fired) event.price = 3.15;
    return event;
}

// The placements among `orders`, and whether an entry names `account`.
size_t placements(const std::vector<CloseBook::Order>& orders) {
    size_t count = 0;
    for (const CloseBook::Order& order : orders) count += order.action.kind == CloseAction::Kind::Place;
    return count;
}
bool says(const std::vector<CloseBook::Order>& orders, const std::string& part) {
    for (const CloseBook::Order& order : orders)
        if (order.action.text.find(part) != std::string::npos) return true;
    return false;
}

TEST(CloseBook, AnotherAccountsLoginsNeitherResumeNorPlaceAClose) {
    CloseBook book;
    const CloseBook::Id fired = book.open(stopOf("f", "trader"));
    const CloseBook::Id armed = book.open(stopOf("a", "trader"));
    ASSERT_EQ(placements(book.post("42", of(CloseEventKind::Fired), 0, factsUnder("trader"), fired)), 1u);
    book.post("42", of(CloseEventKind::SessionEnded), 10, nullptr);
    ASSERT_EQ(book.find(fired)->stage(), CloseStage::WaitingLogin);

    // Another account logs in, and in again after a hand-over: the fired stop
    // waits on; the armed one fires under that session and waits too, saying
    // whose login it waits for.
    for (int login = 0; login < 2; ++login) {
        SCOPED_TRACE(login);
        EXPECT_TRUE(book.post("42", of(CloseEventKind::LoggedIn, "other"), 2000, nullptr).empty());
        EXPECT_EQ(placements(book.post("42", of(CloseEventKind::PriceTick), 2000, factsUnder("other"))), 0u);
        EXPECT_EQ(book.find(fired)->stage(), CloseStage::WaitingLogin);
        if (login == 0) {
            book.post("42", of(CloseEventKind::Fired), 2000, nullptr, armed);
            const std::vector<CloseBook::Order> pass =
                book.post("42", of(CloseEventKind::PriceTick), 2000, factsUnder("other"));
            EXPECT_EQ(placements(pass), 0u) << "placed under another account's session";
            EXPECT_TRUE(says(pass, "account trader")) << "the wait names its account";
        }
        EXPECT_EQ(book.find(armed)->stage(), CloseStage::WaitingLogin);
        book.post("42", of(CloseEventKind::HandedOver), 2000, nullptr);
    }

    // Its own account's login resumes both, and the pass places for them.
    book.post("42", of(CloseEventKind::LoggedIn, "trader"), 3000, nullptr);
    EXPECT_EQ(book.find(fired)->stage(), CloseStage::Closing);
    EXPECT_EQ(book.find(armed)->stage(), CloseStage::Closing);
    EXPECT_EQ(placements(book.post("42", of(CloseEventKind::PriceTick), 3000, factsUnder("trader"))), 2u);

    // A close opened with no account known (a session of no named account)
    // is any login's.
    CloseBook unnamed;
    const CloseBook::Id any = unnamed.open(stopOf("u", ""));
    unnamed.post("42", of(CloseEventKind::Fired), 0, nullptr, any);
    unnamed.post("42", of(CloseEventKind::SessionEnded), 0, nullptr);
    unnamed.post("42", of(CloseEventKind::LoggedIn, "other"), 0, nullptr);
    EXPECT_EQ(unnamed.find(any)->stage(), CloseStage::Closing);
}

// A trader's cancel is the session's it was asked under: asked under another
// account's, whatever its scope, it covers none of the first account's
// closes (the fired stop keeps waiting for its own login, and says nothing);
// asked under the close's own account, or one not named, it ends it.
TEST(CloseBook, ATradersCancelCoversOnlyTheClosesOfTheAccountItWasAskedUnder) {
    struct Scope {
        const char* what;
        CancelScope scope;
    };
    const std::vector<Scope> scopes = {{"its bet", CancelScope::Bet},
                                       {"lays at 3.15", CancelScope::Price},
                                       {"the lay side", CancelScope::Side},
                                       {"the selection", CancelScope::Selection},
                                       {"every bet of the market", CancelScope::Everything}};
    const std::vector<std::pair<std::string, bool>> askedUnder = {{"other", false}, {"trader", true}, {"", true}};
    for (const Scope& scope : scopes) {
        for (const auto& [account, ends] : askedUnder) {
            SCOPED_TRACE(std::string(scope.what) + " asked under \"" + account + "\"");
            CloseBook book;
            const CloseBook::Id id = book.open(stopOf("f", "trader"));
            ASSERT_EQ(placements(book.post("42", of(CloseEventKind::Fired), 0, factsUnder("trader"), id)), 1u);
            CloseEvent sent = of(CloseEventKind::Sent);
            sent.reference = "L1";
            book.post("42", sent, 1, nullptr, id);
            book.post("42", of(CloseEventKind::SessionEnded), 10, nullptr);
            ASSERT_EQ(book.find(id)->stage(), CloseStage::WaitingLogin);

            CloseEvent cancel = of(CloseEventKind::TraderCancel, account);
            cancel.scope = scope.scope;
            cancel.side = Side::Lay;
            cancel.price = 3.15;
            if (scope.scope == CancelScope::Bet) cancel.reference = "L1";
            const std::vector<CloseBook::Order> orders = book.post("42", cancel, 2000, nullptr);
            EXPECT_EQ(book.find(id)->end() == CloseEnd::TraderCancel, ends);
            EXPECT_EQ(book.find(id)->stage() == CloseStage::WaitingLogin, !ends);
            EXPECT_EQ(says(orders, "trader's cancel"), ends);
        }
    }
}

}  // namespace
