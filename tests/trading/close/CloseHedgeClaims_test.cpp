// A hedge's claims: which originals it asks the exchange about (by bet id or
// by customer reference), what of a listed bet it files as hedged, and what
// its pass counts as its own of a bet with no tool pending.
#include "trading/close/CloseHedgeClaims.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace ledger;

// A reported original b1 (reference r1) of 10 with tools pending: 4 matched, 6 open.
ClaimBet reportedBet() {
    ClaimBet bet;
    bet.seen = ClaimBet::Seen::Reported;
    bet.betId = "b1";
    bet.reference = "r1";
    bet.toolsPending = true;
    bet.openCents = 600;
    bet.matchedCents = 400;
    return bet;
}

TEST(CloseHedgeClaims, AsksAboutTheOriginalsWhoseMatchMayBeTheHedgesToClose) {
    // Each case changes one or two fields of reportedBet, and ClaimAsks may ask about it by bet
    // id, by reference, or not at all. By id covers a reported bet with stake open or with more
    // matched than hedged, and a sent bet that has an id. By reference covers only a sent bet with
    // no id whose outcome is unknown. Another account's bets and bets whose tools are done are
    // never asked about.
    auto with = [](auto change) {
        // Each call starts from a fresh copy of the base bet, so a case differs from it only in
        // the fields its lambda sets.
        ClaimBet bet = reportedBet();
        change(bet);
        return bet;
    };
    const struct {
        const char* what;
        ClaimBet bet;
        const char* byId;
        const char* byReference;
    } cases[] = {
        {"reported, a remainder open", reportedBet(), "b1", ""},
        {"reported, all matched, more than is hedged", with([](ClaimBet& b) { b.openCents = 0; }), "b1", ""},
        {"reported, all matched and hedged",
         with([](ClaimBet& b) { b.openCents = 0, b.hedgedCents = 400; }), "", ""},
        {"reported, its tools done", with([](ClaimBet& b) { b.toolsPending = false; }), "", ""},
        {"another account's", with([](ClaimBet& b) { b.counts = false; }), "", ""},
        {"acknowledged, not reported: asked whatever it shows",
         with([](ClaimBet& b) { b.seen = ClaimBet::Seen::Sent, b.openCents = 0, b.matchedCents = 0; }), "b1", ""},
        {"sent, its outcome unknown: by reference",
         with([](ClaimBet& b) { b.seen = ClaimBet::Seen::Sent, b.betId.clear(), b.outcomeUnknown = true; }), "",
         "r1"},
        {"sent, still in flight", with([](ClaimBet& b) { b.seen = ClaimBet::Seen::Sent, b.betId.clear(); }), "", ""},
        {"sent, its outcome unknown, of another account",
         with([](ClaimBet& b) { b.seen = ClaimBet::Seen::Sent, b.betId.clear(), b.outcomeUnknown = true,
                                b.counts = false; }),
         "", ""},
        {"sent, its tools done",
         with([](ClaimBet& b) { b.seen = ClaimBet::Seen::Sent, b.toolsPending = false; }), "", ""},
    };
    for (const auto& c : cases) {
        const ClaimQuestions asked = ClaimAsks({c.bet});
        // An empty list reads as "" so that cases with no question compare against an empty
        // expectation. Only the first entry is read, so the next check makes sure no second
        // question is hidden.
        const std::string byId = asked.betIds.empty() ? "" : asked.betIds.at(0);
        const std::string byReference = asked.references.empty() ? "" : asked.references.at(0);
        EXPECT_EQ(byId, c.byId) << c.what;
        EXPECT_EQ(byReference, c.byReference) << c.what;
        EXPECT_LE(asked.betIds.size() + asked.references.size(), 1u) << c.what;
    }
    // Two reported bets are each asked about by id, in the order they are given.
    ClaimBet second = reportedBet();
    second.betId = "b2";
    EXPECT_EQ(ClaimAsks({reportedBet(), second}).betIds, (std::vector<std::string>{"b1", "b2"}));
}

// The exchange lists 8 of the bet matched. What its reports brought since
// the pass read it (6 then) is its take-profit's once that placed for it.
TEST(CloseHedgeClaims, FilesWhatTheExchangeListsMatchedLessTheTakeProfitsShareOfALaterMatch) {
    const struct {
        const char* what;
        int64_t hedged, matchedNow, toPlacedNow;
        bool read, agrees;
        int64_t filed;
    } cases[] = {
        {"nothing hedged yet, no read", 0, 800, 0, false, true, 800},
        {"already hedged as much", 800, 800, 0, false, true, 0},
        {"hedged less", 500, 800, 0, false, true, 800},
        {"a listed bet that is not the one sent", 0, 800, 0, false, false, 0},
        {"matched since the read, its take-profit placed nothing more", 0, 800, 200, true, true, 800},
        {"matched since the read, its take-profit placed for it", 0, 800, 400, true, true, 600},
        {"its share leaves no more than is hedged", 600, 800, 400, true, true, 0},
        {"reported less than at the read", 0, 500, 400, true, true, 800},
    };
    // The expected values trace the rule: a later match counts toward the take-profit only if its
    // placed amount also grew since the read. With toPlaced 400 against 200 at the read, and
    // matched 800 against 600, its share is 200, so 800 − 200 = 600 is filed. With toPlaced still
    // 200, the full 800 is filed. When hedged already reaches the result, as with 600 hedged
    // against 600, 0 is filed.
    for (const auto& c : cases) {
        ClaimAnswer answer;
        // The listed match is 800 in every case, and that is the base before the take-profit's
        // share is taken off.
        answer.listedMatchedCents = 800;
        answer.agrees = c.agrees;
        answer.hedgedCents = c.hedged;
        answer.matchedCents = c.matchedNow;
        answer.toPlacedCents = c.toPlacedNow;
        // At the read, 600 was matched and 200 had been placed for the take-profit.
        if (c.read) answer.atRead = ClaimRead{600, 200};
        EXPECT_EQ(ClaimedCents(answer), c.filed) << c.what;
    }
}

// With no tool pending, the whole match of 400 is claimed unless exactly that much is already
// hedged. A partial hedge of 100 still claims all 400, and a bet whose tools are pending claims
// nothing.
TEST(CloseHedgeClaims, APassCountsAsItsOwnAllThatABetWithNoToolPendingMatched) {
    ClaimBet untooled = reportedBet();
    untooled.toolsPending = false;
    EXPECT_EQ(UntooledHedgedCents(untooled), 400);
    untooled.hedgedCents = 400;
    EXPECT_EQ(UntooledHedgedCents(untooled), 0) << "hedged already";
    untooled.hedgedCents = 100;
    EXPECT_EQ(UntooledHedgedCents(untooled), 400) << "the whole match, not what is left";
    EXPECT_EQ(UntooledHedgedCents(reportedBet()), 0) << "its tools close it";
}

}  // namespace
