// BetfairMarketBook: one market as the system knows it. It holds the market's
// fields from the catalogue and from the market stream's definitions, the
// figures the pages' market JSON computes (clock, in-play progress, sound cues),
// the market's runners and an index from bet ids and customer order references
// to runners. Every BetfairMarket embeds one book.
//
// Two roles:
//  - the stream holder's book (the BetfairMarket with an empty id) receives
//    every line of both streams (fromJson, fromJsonOrders), keeps the header
//    fields of their messages and hands each market change / order runner
//    change to the exchange client, which finds the open market of that id and
//    calls the entry points below on that market's own book;
//  - an open market's book applies those changes (fromJsonStreamMarketChange,
//    fromJsonStreamOrderRunnerChange), is filled from the catalogue
//    (fromJsonCatalogue) and writes the pages' meta and delta JSON.
//
// The class is one object split over sources by job. This header stays in
// trading/market/ for the runners and the ledger to include; the sources,
// which own the runners and file into the ledger, sit above both in
// trading/book/:
//   BetfairMarketBook.cpp            life cycle, runner list, sweeps
//   BetfairMarketBookCatalogue.cpp   catalogue fields and runners
//   BetfairMarketBookStream.cpp      market stream messages
//   BetfairMarketBookOrders.cpp      order stream messages and reconciliation
//   BetfairMarketBookJson.cpp        meta and delta JSON, clock, progress, cues
//
// Ownership: the book holds its runners by std::shared_ptr (one hold each);
// betIndex holds further references to runners of `runners`. A runner handed
// out (runnerFromId, runnerList) stays alive for as long as the caller keeps
// the pointer, even when the book is cleared meanwhile. Runners are never
// removed from a live book except by clear().
//
// Locks (all recursive):
//   runnersLock  the runner list, the runners' stream state, and every text
//                field of the market (the "market" section below): the stream
//                readers, the catalogue fill and the JSON writers hold it while
//                they read or write them. Other threads read a text field with
//                the locked getters (getMarketId, ...) or hold runnersLock.
//                The scalar market fields are atomics: any thread may read them.
//   betIndexLock betIndex; taken inside a runner's runnerLock by the order
//                stream, never the other way round.
//   headerLock   the stream header texts of the holder's book (both stream
//                threads write them); nothing else is taken under it.
// Lock order: the exchange client's marketLock, then runnersLock, then a
// runner's runnerLock or ladder lock, then betIndexLock.
//
// Untrusted input: every stream line and catalogue reply is read defensively.
// Malformed members are skipped, an unparsable line changes nothing, numbers
// that are not finite are not stored, and a book never holds more than
// kMaxRunners runners. The JSON writers escape every text they insert.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/VORNMutex.h"
#include "trading/close/CloseBook.h"
#include "trading/market/DeltaPollers.h"

class BetfairOrder;
class BetfairRunner;
class QLNOrder;
class vornXMLNode;
class vornXMLNodeIterator;

class BetfairMarketBook {
public:
    using RunnerRef = std::shared_ptr<BetfairRunner>;
    using OrderList = std::vector<std::shared_ptr<QLNOrder>>;

    // Most runners one book takes; definitions naming further runners are ignored.
    static constexpr size_t kMaxRunners = 5000;

    // ---- life cycle (BetfairMarketBook.cpp) -----------------------------------

    // An empty book, reset, with firstDefinitionPending set.
    BetfairMarketBook();
    // Resets the book (dropping its runners).
    ~BetfairMarketBook();
    BetfairMarketBook(const BetfairMarketBook&) = delete;
    BetfairMarketBook& operator=(const BetfairMarketBook&) = delete;

    // Full reset: header, market fields, runners and betIndex. Keeps
    // orderInitialClk, orderClk, delayStatus, firstDefinitionPending and
    // soundsPlayed.
    void clear();
    // Reset before a full market image: bspReconciled, inPlay, status,
    // betDelay, and every runner's image reset. The delayed-data flag stays:
    // only the exchange's delay answer (setDelayStatus) changes it.
    void clearForImage();
    // Appends `runner` (null is ignored, and so is a runner beyond kMaxRunners).
    void addRunner(RunnerRef runner);
    // The first runner whose selection id equals `selectionId` byte for byte, or null.
    RunnerRef runnerFromId(const std::string& selectionId);
    // The runner filed in betIndex under a bet id or customer order reference, or null.
    RunnerRef runnerFromBetId(const std::string& betIdOrReference);
    // A copy of the runner list (in order) taken under runnersLock.
    std::vector<RunnerRef> runnerList();
    size_t runnerCount();

    // Locked reads of the market texts (see Locks).
    std::string getMarketId();
    std::string getMarketName();
    std::string getMarketTime();
    std::string getMarketStartTime();
    std::string getStatus();
    // A market status in which the market takes no more bets and never will
    // again: closed (settled too). An inactive one may open again.
    static bool isClosedStatus(const std::string& status) { return status == "CLOSED"; }
    // The market's status as its closes read it: OPEN, SUSPENDED, INACTIVE
    // and CLOSED as they are; none known yet (no definition) counts as open.
    static ledger::MarketState marketStateOf(const std::string& status) {
        if (status == "SUSPENDED") return ledger::MarketState::Suspended;
        if (status == "INACTIVE") return ledger::MarketState::Inactive;
        return isClosedStatus(status) ? ledger::MarketState::Closed : ledger::MarketState::Open;
    }
    std::string getDelayStatus();
    // The exchange client's delay result after loading: `delayStatus` text, and
    // the flag when the call succeeded (`known`).
    void setDelayStatus(const std::string& text, bool known, bool delayed);

    // ---- catalogue (BetfairMarketBookCatalogue.cpp) ----------------------------

    // Fills the book from one listMarketCatalogue element (the reply's first
    // "anon" node) for market `marketIdText` (exchange form): the market fields,
    // then, under runnersLock, one runner per catalogue runner (found by
    // selection id or appended) with its name, handicap line, sort priority,
    // runner count, metadata and catalogue texts. Results: 0 loaded; -4 the
    // element is null, not found or not an object (nothing written); -6 the
    // element has no "runners" list (the market fields are written already);
    // kSeveralLines a selection id appears on more than one runner (handicap
    // lines of an Asian-handicap double-line market: the pages name a runner
    // and its bets by selection id alone, so its lines' books would mix; the
    // market fields are written, no runner is). An empty runner list loads
    // with no runners. The caller (the market
    // object's loadMarket) reports the incident and the diagnostic line.
    int fromJsonCatalogue(vornXMLNode* element, const std::string& marketIdText);
    static constexpr int kSeveralLines = -7;

    // ---- market stream (BetfairMarketBookStream.cpp) ----------------------------

    // One market stream line (without CR LF), on the holder's book: parses it
    // and runs the header reader. False for an empty line.
    bool fromJson(const std::string& line);
    // Header reader over the members of one message: keeps the header fields
    // and hands each "mc" element with an "id" to the exchange client
    // (BetfairExchangeSeam::processMarketChange). True when the message had "op".
    bool fromJsonStreamMarketChangeMessage(vornXMLNodeIterator& it);
    // Applies one market change (members of one "mc" element) to this book:
    // image reset, "tv", definition, runner changes. False without "id", for a
    // change of another market, or when a runner change found no runner (that
    // one is skipped; the others still apply). An empty "rc" array is a valid
    // change without runner changes.
    bool fromJsonStreamMarketChange(vornXMLNodeIterator& it);
    // Applies the members of one market definition; always true.
    bool fromJsonStreamMarketDefinition(vornXMLNodeIterator& it);
    // Applies one "rc" element to the runner of its id; false when no runner has
    // it. The first change for each unknown selection writes one debug line
    // (standard output), at most kMaxUnknownSelections in the life of the book.
    bool fromJsonStreamRunnerChange(vornXMLNode* rc, bool isImage);

    // Most unknown selections one book reports (and remembers).
    static constexpr size_t kMaxUnknownSelections = 256;

    // ---- order stream (BetfairMarketBookOrders.cpp) ------------------------------

    // One order stream line, on the holder's book; false for an empty line.
    // `account`: the account whose session the order connection authenticated
    // with ("" not named, as a line not read from a connection is). The
    // exchange sends a session only its own account's orders, so an image
    // speaks for that account's bets alone: another account's bets (those a
    // session of it placed, or its stream reported) keep their state, and
    // their matches count beyond the image's totals, until their own
    // account's image says otherwise.
    bool fromJsonOrders(const std::string& line, const std::string& account = std::string());
    // Reads one order change message: keeps the header, then hands every
    // (market id, runner change) pair to the exchange client
    // (BetfairExchangeSeam::processMarketOrderChange). A full image replaces the
    // account's whole order state of what it covers: a market image
    // ("fullImage" true, or a "SUB_IMAGE" message) that leaves a runner out
    // leaves it without orders and matches, and a "SUB_IMAGE" message does the
    // same to every open market it does not name, with or without "oc"
    // (BetfairExchangeSeam::processOrderImageLeftOut); each of `account`'s
    // bets alone (see fromJsonOrders). False when the message has no member.
    bool fromJsonStreamOrderMarketChange(vornXMLNodeIterator& it, const std::string& account = std::string());
    // Applies one order runner change (members of one "orc" element) to this
    // book: matches, order copies, binding to tool orders, bet processing, the
    // bet index and the other runners' figures. `isDelta` false makes it an
    // image unless the change carries its own "fullImage"; an image closes and
    // covers only `account`'s bets, and a bet it reports with no account
    // known takes `account` (see fromJsonOrders). False without "id".
    bool fromJsonStreamOrderRunnerChange(vornXMLNodeIterator& it, bool isDelta,
                                         const std::string& account = std::string());
    // One bet as the exchange lists it among its current orders (its
    // selection id set), applied as the order stream's report of it would be:
    // order copy, tool order, bet processing and bet index. The runner's
    // matched totals wait for the stream (the position counts what bets hold
    // beyond them). A listing from the current orders' poll (`Poll`, fed while
    // the order stream is down) never undoes what a stream report brought
    // since, and one that tells nothing new is skipped (pollListingIsNews).
    // False when no runner has the bet's selection, the order names no bet or
    // the listing was skipped. Takes runnersLock, then runnerLock.
    enum class Listing { Exchange, Poll };
    bool applyListedOrder(const BetfairOrder& listed, Listing from = Listing::Exchange);
    // Whether the poll's listing of a bet brings its runner a match: more
    // matched than the runner's copy holds (none held: anything matched).
    // A listing with as much matched or less (older than a stream report, or
    // only cancelled or lapsed, which the stream's image settles when it comes
    // back) is none. Takes runnersLock, then runnerLock.
    bool pollListingIsNews(const BetfairOrder& listed);
    // A full image that does not list the runners outside `listed` (selection
    // ids): each of them takes an empty runner image (its matches go, its live
    // bets of `account` close as cancelled), as the exchange holds nothing of
    // that account's for them.
    void clearRunnersLeftOut(const std::set<std::string>& listed, const std::string& account = std::string());
    // A closed market ("CLOSED") gives back the records of each runner whose
    // bets are all done (BetfairRunner::releaseBetsLocked) and their bet index
    // entries, then hands the freed memory back to the system. Called as the
    // market closes, at each order report after and at each turn of the
    // client's loop (a runner's last work may end with no report after it).
    // Takes runnersLock, then each runnerLock, then betIndexLock.
    void releaseSettledBets();

    // ---- JSON for the pages (BetfairMarketBookJson.cpp) ---------------------------

    // The meta object (the market's fixed description and each runner's meta).
    std::string asJsonMeta();
    // The delta object of a poll by `poller`; runs the clock, progress, sound
    // cue and get-me-out calculations first. One delta of a book is computed
    // at a time. Its runners' "bets" carry the closed bets' rows the market's
    // pollers may not all have been sent yet (DeltaPollers).
    std::string asJsonDelta(DeltaPoller poller = DeltaPoller());
    void calculateMarketClock();
    void calculateProgress();
    // The market-wide get-me-out figure; true when it is available.
    bool calculateGetMeOut(double& minimum, double& maximum);

    // ---- sweeps of the order operations (BetfairMarketBook.cpp) --------------------

    void cancelAllStats();
    void markAllBetsCancelled();
    // Appends the tool orders whose fill-or-kill time has run out, runner by
    // runner, when the market's status is exactly "OPEN" or "ACTIVE".
    void getFillOrKillBets(OrderList& due);

    // ---- stream header (the holder's book; texts under headerLock) -----------------

    std::atomic<int32_t> requestId{0};
    std::string initialClk;
    std::string clk;
    std::string orderInitialClk;
    std::string orderClk;
    std::atomic<int32_t> conflateMs{500};
    std::atomic<int32_t> heartbeatMs{500};
    // The heartbeat interval each stream's connection reported last ("heartbeatMs"
    // of its messages); 0 until its connection reports one. Each stream thread
    // zeroes its own before it connects.
    std::atomic<int32_t> marketStreamHeartbeatMs{0};
    std::atomic<int32_t> orderStreamHeartbeatMs{0};
    // The last market change message carried a "status" (503: the exchange's
    // data may be delayed); cleared by a change message without one.
    std::atomic<bool> marketDataStale{false};
    std::string publishTime;
    std::atomic<time_t> lastHeartbeat{0};

    // ---- market (texts under runnersLock; scalars atomic) ---------------------------

    std::string parentEventId;
    // Exchange form after loading; page form ("x" for ".") once a market change
    // was applied or a market JSON written.
    std::string marketId;
    std::string marketName;
    std::atomic<bool> isMarketDataDelayed{false};
    // A full image of this market arrived on the market stream (its prices are
    // the exchange's, not only the catalogue's).
    std::atomic<bool> marketImageSeen{false};
    std::string delayStatus;
    std::string status;
    std::atomic<int32_t> betDelay{0};
    std::atomic<bool> bspReconciled{false};
    std::atomic<bool> inPlay{false};
    std::atomic<int32_t> numberOfWinners{0};
    std::atomic<int32_t> numberOfActiveRunners{0};
    std::atomic<double> totalMatched{0};
    std::atomic<bool> crossMatching{false};
    std::atomic<bool> runnersVoidable{false};
    std::atomic<int64_t> version{0};
    std::string venue;
    std::string marketType;
    std::string countryCode;
    std::atomic<bool> bspMarket{false};
    std::string bettingType;
    std::atomic<bool> turnInPlayEnabled{false};
    std::atomic<bool> persistenceEnabled{false};
    std::string eventTypeId;
    // Local wall-clock texts ("YYYY-MM-DDTHH:MM:SS.000Z").
    std::string marketTime;
    // The catalogue's "marketStartTime" as the exchange sent it (UTC), for the
    // current orders' market names; empty until a catalogue fill.
    std::string marketStartTime;
    std::string inPlayStart;
    std::string raceType;
    std::string clock;
    std::string marketClockColor;
    std::atomic<bool> firstDefinitionPending{true};
    std::atomic<int32_t> elapsedSeconds{0};
    std::atomic<double> firstHalfPercent{0}, secondHalfPercent{0}, firstInjuryPercent{0},
        secondInjuryPercent{0}, halfTimePercent{0};
    std::atomic<double> q1Percent{0}, q2Percent{0}, q3Percent{0}, q4Percent{0};
    std::string sport;
    std::string marketRules;
    std::map<std::string, bool> soundsPlayed;

    // ---- runners and bet index -------------------------------------------------------

    std::vector<RunnerRef> runners;  // runnersLock
    VORNRecursiveMutex runnersLock;
    // The pages that poll the market's delta (runnersLock).
    DeltaPollers pollers;
    // The closes of the market's selections (stops and, in time, hedges):
    // shared with the runners the catalogue makes, which post their events to
    // it; it has a lock of its own, taken last.
    const std::shared_ptr<ledger::CloseBook> closeBook = std::make_shared<ledger::CloseBook>();
    std::map<std::string, RunnerRef> betIndex;  // betIndexLock
    VORNRecursiveMutex betIndexLock;

private:
    // Reset of the market fields, for clear(); runnersLock held.
    void clearMarketFields();
    // Sound cue of this delta (may be empty); runnersLock held.
    std::string chooseSoundCue();
    // The catalogue runner texts from its metadata; runnersLock held.
    void applyRunnerMetadata(BetfairRunner& runner, const std::map<std::string, std::string>& metadata);
    // fromJsonStreamRunnerChange with runnersLock held by the caller.
    bool applyRunnerChange(vornXMLNode* rc, bool isImage);
    // pollListingIsNews with the runner's runnerLock held.
    static bool pollListingIsNews(const BetfairRunner& runner, const BetfairOrder& listed);
    // Merges one "runners" element of a definition; runnersLock held.
    void mergeRunnerDefinition(vornXMLNode* element);
    // Files the tool orders a client of the account parked at a logout for this
    // runner (BetfairLedger::adoptParkedBetTools), before the runner's first order
    // report binds: each keeps its tools, an order the report made without
    // tools gives way to it; a runner with no market id yet takes the book's,
    // and its closes get a pass: a login of the account the tools are of,
    // which `account`'s order line (its image or report) brought. runnersLock
    // held, runnerLock not.
    void adoptParkedTools(const RunnerRef& held, const std::string& account);
    // Binds one reported order to the runner's copies and tool orders;
    // runnersLock and the runner's runnerLock held.
    void bindReportedOrder(BetfairRunner& runner, const BetfairOrder& reported);
    // Reads the current member of a stream message when it is a header field
    // both streams share ("id", "initialClk", "clk", "pt", "conflateMs",
    // "heartbeatMs"); the clocks go to the stream's own `initialClock` and
    // `clock`, under headerLock. False for any other member.
    bool readStreamHeader(vornXMLNodeIterator& it, std::string& initialClock, std::string& clock);

    VORNRecursiveMutex headerLock;
    // Size of the last delta text, to reserve the next one in one step; runnersLock.
    size_t deltaSizeHint = 0;
    // Selections whose runner changes found no runner, already reported; runnersLock.
    std::set<std::string> unknownSelections;
};
