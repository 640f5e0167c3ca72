// The live price picture of one selection as the market stream delivers it:
// the ten best levels to back and to lay, the best display levels, the traded
// volume by price and the full available-to-back and available-to-lay ladders,
// with the record of which prices changed (so the pages receive deltas) and the
// weight-of-money split between the two sides.
// Every size is held in the account currency: stream sizes are multiplied by the
// exchange rate (BetfairCurrentExchangeRate) once, when read; while that rate is
// 0 it is asked again at each conversion, and sizes read meanwhile are 0.
//
// One object is a member of each runner. The runner applies a runner change
// through one StreamChange: it holds `ladderMutex`, zaps when the change is part
// of a full image or hasBestAvailable() is false, and takes each price entry in
// the reader for its key ("atb", "atl", "trd", "batb", "batl", "bdatb", "bdatl")
// with an iterator positioned on the entry's node. The fromJsonStream readers
// below do the same for one entry, each under its own locks.
// The pages' polls reach the object through getLadderChanges() and
// getGridChanges(). It knows nothing of markets or orders.
//
// Pages of one browser cannot be told apart, so a ladder delta must be right
// for whichever page polls it: every delta carries each cell changed within the
// last kRepeatMs (counted from the last poll that carried it; cell values are
// absolute, so a repeat is harmless), so a page that polls at least once a
// minute sees every change however many other pages poll; and for
// kWholeLadderMs after sendWholeLadder() (a page read the market's meta: it
// starts or reloads) every delta carries the whole ladder. Both windows run on
// the steady count (vornClock::elapsedMs): a step of the wall clock changes
// neither.
//
// Readers never throw. A missing node or an incomplete entry returns false and
// changes nothing; a malformed entry (a member that is not a finite number) and
// an absurd one (a price off the exchange's ladder, a size beyond
// kMaxStreamSize, a level number that is not finite) is skipped the same way,
// so hostile stream data can neither crash nor corrupt the ladder.
//
// Locks: `ladderMutex` guards the level lists, the five price tables and the
// exchange rate; `changeMutex` guards the change lists, the recent changes and
// the whole-ladder time. The only nesting is ladderMutex before changeMutex (the
// readers and the ladder delta); the other page writers take each alone. Accessors returning references need `ladderMutex` held for as long as
// the reference is used. The weights are atomics, readable on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "exchange/model/BestAvailPrice.h"
#include "exchange/model/BetfairPriceChangeList.h"
#include "exchange/model/BetfairPriceTable.h"
#include "exchange/model/BetfairPriceVolume.h"
#include "exchange/model/BetfairRecentChanges.h"
#include "foundation/VORNMutex.h"

class vornTextBlock;
class vornXMLNodeIterator;

class BetfairExchangePrices {
public:
    static constexpr int kLevels = 10;
    // A best-level or display entry with this size or less empties its level.
    static constexpr double kEmptyLevelSize = 0.001;
    // How long every ladder delta repeats a changed cell: a minute, the longest
    // poll interval a page may have (a background tab's timer), with the slack
    // such a throttled timer may add. A cell is at most once in the window, so a
    // delta never carries more than the whole ladder.
    static constexpr int64_t kRepeatMs = 75000;
    // How long the deltas carry the whole ladder after sendWholeLadder(): the
    // first polls of a page that has just read the meta.
    static constexpr int64_t kWholeLadderMs = 2000;

    BetfairExchangePrices();
    ~BetfairExchangePrices();
    BetfairExchangePrices(const BetfairExchangePrices&) = delete;
    BetfairExchangePrices& operator=(const BetfairExchangePrices&) = delete;

    // ---- stream readers (iterator positioned on one entry node) ----------
    // "batb" / "batl" [level, price, size]: a size above 0.001 sets the level's
    // price and converted size; otherwise the level and every deeper one are
    // emptied; a level outside 0 to 9 (after truncation) changes nothing. Creates
    // the ten levels first. True when the entry had exactly three members (the
    // first three are applied even when more follow). `isImage` is not used.
    bool fromJsonStreamBestAvailableToBack(vornXMLNodeIterator& it, bool isImage);
    bool fromJsonStreamBestAvailableToLay(vornXMLNodeIterator& it, bool isImage);
    // "bdatb" / "bdatl" [level, price, size]: a size above 0.001 stores the level
    // and converted size under the price; otherwise the price is removed.
    bool fromJsonStreamBestDisplayAvailableToBack(vornXMLNodeIterator& it);
    bool fromJsonStreamBestDisplayAvailableToLay(vornXMLNodeIterator& it);
    // "trd" / "atb" / "atl" [price, size]: records the price as changed; a size of
    // 0 or more stores the converted size (0 keeps the price with size 0), a
    // negative size removes the price. True when a valid pair was read.
    bool fromJsonStreamTradedVolume(vornXMLNodeIterator& it);
    bool fromJsonStreamAvailableToBack(vornXMLNodeIterator& it);
    bool fromJsonStreamAvailableToLay(vornXMLNodeIterator& it);

    // One runner change under one hold: takes ladderMutex on construction; the
    // readers below are the ones above without a lock of their own. The prices
    // they record as changed enter the change lists under changeMutex, taken at
    // the first such price and held to the end of the change (released before
    // ladderMutex, so a poll that takes those records reads the new sizes). Lives
    // on the stream thread's stack for one runner change; the object must
    // outlive it.
    class StreamChange {
    public:
        explicit StreamChange(BetfairExchangePrices& prices);
        ~StreamChange();
        StreamChange(const StreamChange&) = delete;
        StreamChange& operator=(const StreamChange&) = delete;

        // Zaps the level lists and tables for an image or while the levels are missing.
        void begin(bool isImage);
        bool availableToBack(vornXMLNodeIterator& it);
        bool availableToLay(vornXMLNodeIterator& it);
        bool tradedVolume(vornXMLNodeIterator& it);
        bool bestAvailableToBack(vornXMLNodeIterator& it);
        bool bestAvailableToLay(vornXMLNodeIterator& it);
        bool bestDisplayAvailableToBack(vornXMLNodeIterator& it);
        bool bestDisplayAvailableToLay(vornXMLNodeIterator& it);

    private:
        bool readLadder(vornXMLNodeIterator& it, BetfairPriceTable<BetfairPriceVolume>& table,
                        BetfairPriceChangeList& changes);

        BetfairExchangePrices& prices;
        std::lock_guard<VORNRecursiveMutex> ladder;
        std::unique_lock<VORNRecursiveMutex> record;  // changeMutex, from the first changed price on
    };

    // ---- resets ----------------------------------------------------------
    // Empties the level lists (until the next zap or best-level entry), the five
    // price tables and both weights; keeps the rate and the changes recorded so
    // far, and records every price it removes from the full ladders and the
    // traded volume, so the next delta clears those cells on the page.
    void clear();
    // Creates the ten levels of each level list that is empty.
    void initIfNecessary();
    // Resets all twenty levels to empty (creating them when needed) and empties
    // the five price tables, recording the removed prices as clear() does (a new
    // full image starts here); keeps the weights and the rate.
    void zapBestAvailable();

    // ---- the pages' JSON ---------------------------------------------------
    // The ladder delta: { "lays": [...], "backs": [...], "tvs": [...], "hedge": <hedge> }
    // with each price changed within the repeat window (see above), or the whole
    // ladder (every held price, and the recently changed ones it no longer holds
    // with an empty volume) while one is wanted. `hedge` is a JSON value built by
    // the runner, inserted as it is.
    std::string getLadderChanges(const std::string& hedge);
    // The best levels: { "bestBacks": [...], "bestLays": [...]}; stores the weights.
    std::string getGridChanges();
    // The same two texts appended to `out` (the pages' reply is built in one buffer).
    void appendLadderChanges(std::string& out, const std::string& hedge);
    void appendGridChanges(std::string& out);
    // The same two texts put in the caller's text block.
    void appendLadderChanges(vornTextBlock& text, const std::string& hedge);
    void appendGridChanges(vornTextBlock& text);

    // The ladder deltas of the next kWholeLadderMs carry the whole ladder (a
    // page read the market's meta).
    void sendWholeLadder();
    // Sets the repeat window of this ladder in milliseconds; a negative value
    // turns repeats off (each change is carried by one delta only, as tests of
    // one delta's content need).
    void repeatChangesForMs(int64_t milliseconds);

    // Weight of money in percent, as the last getGridChanges() computed it.
    double backWeight() const { return backWeightPercent.load(std::memory_order_relaxed); }
    double layWeight() const { return layWeightPercent.load(std::memory_order_relaxed); }

    // ---- state for the runner and tests (hold ladderMutex) -----------------
    // The ten best levels (index = level number); empty until created.
    const std::vector<BestAvailPrice>& bestAvailableToBack() const { return batb; }
    const std::vector<BestAvailPrice>& bestAvailableToLay() const { return batl; }
    // Both level lists hold their ten levels (else the runner zaps first).
    bool hasBestAvailable() const { return !batb.empty() && !batl.empty(); }
    const BetfairPriceTable<BestAvailPrice>& bestDisplayAvailableToBack() const { return bdatb; }
    const BetfairPriceTable<BestAvailPrice>& bestDisplayAvailableToLay() const { return bdatl; }
    const BetfairPriceTable<BetfairPriceVolume>& tradedVolume() const { return trd; }
    const BetfairPriceTable<BetfairPriceVolume>& availableToBack() const { return atb; }
    const BetfairPriceTable<BetfairPriceVolume>& availableToLay() const { return atl; }
    // The rate the ladder converts with (0 while unknown).
    double getExchangeRate() const { return exchangeRate; }

    // Guards the level lists, the price tables and the rate; the runner holds it
    // across a whole runner change. Taken before changeMutex, never after.
    VORNRecursiveMutex ladderMutex;

private:
    // The readers' work with ladderMutex held by the caller.
    void initLevels();
    bool readBestAvailable(vornXMLNodeIterator& it, std::vector<BestAvailPrice>& levels);
    bool readBestDisplay(vornXMLNodeIterator& it, BetfairPriceTable<BestAvailPrice>& table);
    // Applies a [price, size] pair; true with `changed` set to the price to
    // record (and `changedTick` to its LadderTick) when a valid pair was read.
    bool readLadder(vornXMLNodeIterator& it, BetfairPriceTable<BetfairPriceVolume>& table, double& changed,
                    int& changedTick);
    // The public ladder readers: the pair and its record under both locks.
    bool readLadderLocked(vornXMLNodeIterator& it, BetfairPriceTable<BetfairPriceVolume>& table,
                          BetfairPriceChangeList& changes);
    // `size` in the account currency; asks for the rate again while it is 0.
    double convertSize(double size);
    static void resetLevels(std::vector<BestAvailPrice>& levels);
    // Empties the five price tables, recording each price of the full ladders
    // and the traded volume as changed; ladderMutex held.
    void emptyLadders();

    double exchangeRate = 0;  // under ladderMutex
    std::vector<BestAvailPrice> batb;
    std::vector<BestAvailPrice> batl;
    BetfairPriceTable<BestAvailPrice> bdatb;
    BetfairPriceTable<BestAvailPrice> bdatl;
    BetfairPriceTable<BetfairPriceVolume> trd;
    BetfairPriceTable<BetfairPriceVolume> atb;
    BetfairPriceTable<BetfairPriceVolume> atl;

    // Written by getGridChanges() on the polling thread, zeroed by clear().
    std::atomic<double> backWeightPercent{0};
    std::atomic<double> layWeightPercent{0};

    // Guards the change lists (the changes no delta has carried yet), the recent
    // changes, the whole-ladder time and the repeat window.
    VORNRecursiveMutex changeMutex;
    BetfairPriceChangeList atbChangeList;
    BetfairPriceChangeList atlChangeList;
    BetfairPriceChangeList trdChangeList;
    BetfairRecentChanges atbRecent;
    BetfairRecentChanges atlRecent;
    BetfairRecentChanges trdRecent;
    int64_t wholeLadderUntil = INT64_MIN;  // the steady count up to which deltas carry the whole ladder
    int64_t repeatMs = kRepeatMs;
};
