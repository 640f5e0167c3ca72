/*
 * Keeps one runner's stream prices: the ten best back and lay levels (batb, batl), the best
 * display tables keyed by price (bdatb, bdatl), and the back, lay and traded ladders (atb, atl,
 * trd), each ladder with a change list. Each reader checks one stream entry, converts its size by
 * the held exchange rate and updates its store under ladderMutex; ladder readers then record the
 * changed price under changeMutex. Wherever both locks are held, ladderMutex is taken first.
 * StreamChange holds ladderMutex for a whole runner change and takes changeMutex at its first
 * ladder update, so begin() and all the entries of one change apply together.
 */
#include "exchange/model/BetfairExchangePrices.h"

#include <cmath>
#include <mutex>

#include "exchange/model/BetfairExchangeRate.h"
#include "exchange/model/BetfairStreamNumbers.h"
#include "foundation/vornPrices.h"
#include "foundation/vornXMLNode.h"

namespace {
// The first three members of a level entry [level, price, size], and how many
// members the entry has. `wellFormed` is false when one of the first three is
// not a finite number; members after the third are not read.
struct LevelEntry {
    // Members missing from a short entry leave their values at 0.
    double values[3] = {0, 0, 0};
    int count = 0;
    bool wellFormed = true;

    explicit LevelEntry(vornXMLNode* node) {
        // A not-found node leaves count at 0, which applicable() refuses.
        if (node->notFound()) return;
        for (const vornArray* cell = &node->children; cell && cell->element(); cell = cell->nextCell()) {
            const vornXMLNode* member = static_cast<const vornXMLNode*>(cell->element());
            // Only the first three members are parsed, but count grows for every member, so
            // callers can spot an entry with extra members.
            if (count < 3 && !readStreamNumber(member, values[count])) wellFormed = false;
            ++count;
        }
    }
    double level() const { return values[0]; }
    double price() const { return values[1]; }
    double size() const { return values[2]; }
    // Applicable: the three members are present and numbers (more may follow).
    bool applicable() const { return wellFormed && count >= 3; }
};
}  // namespace

// clear() leaves batb and batl empty; they are filled to ten levels later, by initLevels on the
// first best-available read or by initIfNecessary.
BetfairExchangePrices::BetfairExchangePrices() {
    clear();
    exchangeRate = BetfairCurrentExchangeRate();
}

BetfairExchangePrices::~BetfairExchangePrices() {
    clear();
}

double BetfairExchangePrices::convertSize(double size) {
    // While the rate is 0 it is fetched again on each conversion; once it is nonzero it is never
    // refreshed here.
    if (exchangeRate == 0) exchangeRate = BetfairCurrentExchangeRate();
    return size * exchangeRate;
}

// Each slot gets its index as level and 0 price and size, which marks the empty level.
void BetfairExchangePrices::resetLevels(std::vector<BestAvailPrice>& levels) {
    levels.resize(kLevels);
    for (int i = 0; i < kLevels; ++i) levels[i] = BestAvailPrice{static_cast<double>(i), 0, 0};
}

void BetfairExchangePrices::initIfNecessary() {
    std::lock_guard<VORNRecursiveMutex> ladder(ladderMutex);
    initLevels();
}

void BetfairExchangePrices::initLevels() {
    // Only empty lists are filled, so held levels survive; clear() empties the lists and
    // zapBestAvailable refills them with empty levels.
    if (batl.empty()) resetLevels(batl);
    if (batb.empty()) resetLevels(batb);
}

// Called with ladderMutex already held by zapBestAvailable or clear; taking changeMutex inside it
// keeps the ladder-then-change order.
void BetfairExchangePrices::emptyLadders() {
    {
        // Every price the page may show leaves the table: listing it as changed
        // makes the next delta clear its cell (a price the new image brings back
        // is then read with its new size).
        std::lock_guard<VORNRecursiveMutex> changed(changeMutex);
        for (const BetfairPriceVolume& entry : atb) atbChangeList.add(entry.price);
        for (const BetfairPriceVolume& entry : atl) atlChangeList.add(entry.price);
        for (const BetfairPriceVolume& entry : trd) trdChangeList.add(entry.price);
    }
    // The display tables are cleared without change records; only the three ladders feed the
    // change lists.
    bdatb.clear();
    bdatl.clear();
    trd.clear();
    atb.clear();
    atl.clear();
}

void BetfairExchangePrices::zapBestAvailable() {
    std::lock_guard<VORNRecursiveMutex> ladder(ladderMutex);
    resetLevels(batl);
    resetLevels(batb);
    emptyLadders();
}

void BetfairExchangePrices::clear() {
    std::lock_guard<VORNRecursiveMutex> ladder(ladderMutex);
    batb.clear();
    batl.clear();
    emptyLadders();
    backWeightPercent.store(0, std::memory_order_relaxed);
    layWeightPercent.store(0, std::memory_order_relaxed);
}

bool BetfairExchangePrices::readBestAvailable(vornXMLNodeIterator& it, std::vector<BestAvailPrice>& levels) {
    vornXMLNode* node = it.second();
    if (!node) return false;
    // Lists are filled before indexing, so a level in range always has a slot, even after clear().
    initLevels();
    LevelEntry entry(node);
    bool accepted = entry.applicable();
    if (accepted) {
        // Truncation toward zero, tested before the conversion to int: a level
        // far outside the list must not reach an integer conversion.
        double level = std::trunc(entry.level());
        bool inList = level >= 0 && level < kLevels;
        // A size above kEmptyLevelSize sets one level. A size at or below it empties that level
        // and every deeper one; for example, [3, 0, 0] clears levels 3 to 9.
        if (entry.size() > kEmptyLevelSize) {
            if (!isStreamPrice(entry.price()) || !isStreamSize(entry.size())) {
                accepted = false;  // absurd: skipped
            } else if (inList) {
                BestAvailPrice& held = levels[static_cast<int>(level)];
                held.price = entry.price();
                held.size = convertSize(entry.size());
            }
        } else if (inList) {
            for (int i = static_cast<int>(level); i < kLevels; ++i)
                levels[i] = BestAvailPrice{double(i), 0, 0};
        }
    }
    // An entry with more than three members is still applied, yet reports false.
    return accepted && entry.count == 3;
}

bool BetfairExchangePrices::readBestDisplay(vornXMLNodeIterator& it,
                                            BetfairPriceTable<BestAvailPrice>& table) {
    vornXMLNode* node = it.second();
    if (!node) return false;
    LevelEntry entry(node);
    bool accepted = entry.applicable();
    if (accepted) {
        // A known price takes the new level and size and an unknown price is inserted; a size at
        // or below kEmptyLevelSize removes the price whatever its level.
        if (entry.size() > kEmptyLevelSize) {
            if (!isStreamPrice(entry.price()) || !isStreamSize(entry.size())) {
                accepted = false;
            } else {
                double size = convertSize(entry.size());
                if (BestAvailPrice* held = table.find(entry.price())) {
                    held->level = entry.level();
                    held->size = size;
                } else {
                    table.insert(BestAvailPrice{entry.level(), entry.price(), size});
                }
            }
        } else {
            table.erase(entry.price());
        }
    }
    return accepted && entry.count == 3;
}

bool BetfairExchangePrices::readLadder(vornXMLNodeIterator& it, BetfairPriceTable<BetfairPriceVolume>& table,
                                       double& changed, int& changedTick) {
    vornXMLNode* node = it.second();
    if (!node) return false;
    BetfairPriceVolume entry;
    vornXMLNodeIterator members(node);
    // An entry that fails to read or fails the stream checks changes nothing, and changed and
    // changedTick keep the caller's values.
    if (!entry.fromJsonStreamTupple(members)) return false;
    if (!isStreamPrice(entry.price) || !isStreamSize(entry.size)) return false;

    // The price's tick serves the table and the change record alike.
    const int tick = LadderTick(entry.price);
    changed = entry.price;
    changedTick = tick;
    // Sizes of 0 and above are stored, so a zero-size price stays in the table; only a negative
    // size that passed isStreamSize removes the price.
    if (entry.size >= 0) {
        entry.size = convertSize(entry.size);
        if (BetfairPriceVolume* held = table.find(entry.price, tick)) {
            held->valid = entry.valid;
            held->size = entry.size;
        } else {
            table.insert(entry, tick);
        }
    } else {
        table.erase(entry.price, tick);
    }
    return true;
}

bool BetfairExchangePrices::readLadderLocked(vornXMLNodeIterator& it,
                                             BetfairPriceTable<BetfairPriceVolume>& table,
                                             BetfairPriceChangeList& changes) {
    // The ladder lock is held across the record and the update so that a poll
    // that takes this change's record also reads its new size.
    std::lock_guard<VORNRecursiveMutex> ladder(ladderMutex);
    double changed = 0;
    int changedTick = -1;
    if (!readLadder(it, table, changed, changedTick)) return false;
    // The change is recorded only for an applied entry, with changeMutex taken inside the ladder
    // lock after the table update.
    std::lock_guard<VORNRecursiveMutex> record(changeMutex);
    changes.add(changed, changedTick);
    return true;
}

bool BetfairExchangePrices::fromJsonStreamBestAvailableToBack(vornXMLNodeIterator& it, bool) {
    // The second argument is not used.
    std::lock_guard<VORNRecursiveMutex> ladder(ladderMutex);
    return readBestAvailable(it, batb);
}

bool BetfairExchangePrices::fromJsonStreamBestAvailableToLay(vornXMLNodeIterator& it, bool) {
    std::lock_guard<VORNRecursiveMutex> ladder(ladderMutex);
    return readBestAvailable(it, batl);
}

bool BetfairExchangePrices::fromJsonStreamBestDisplayAvailableToBack(vornXMLNodeIterator& it) {
    std::lock_guard<VORNRecursiveMutex> ladder(ladderMutex);
    return readBestDisplay(it, bdatb);
}

bool BetfairExchangePrices::fromJsonStreamBestDisplayAvailableToLay(vornXMLNodeIterator& it) {
    std::lock_guard<VORNRecursiveMutex> ladder(ladderMutex);
    return readBestDisplay(it, bdatl);
}

bool BetfairExchangePrices::fromJsonStreamTradedVolume(vornXMLNodeIterator& it) {
    // Same path as the StreamChange readers, but the locks are taken per entry, for a caller
    // outside a runner change.
    return readLadderLocked(it, trd, trdChangeList);
}

bool BetfairExchangePrices::fromJsonStreamAvailableToBack(vornXMLNodeIterator& it) {
    return readLadderLocked(it, atb, atbChangeList);
}

bool BetfairExchangePrices::fromJsonStreamAvailableToLay(vornXMLNodeIterator& it) {
    return readLadderLocked(it, atl, atlChangeList);
}

// ---- one runner change under one hold ------------------------------------

BetfairExchangePrices::StreamChange::StreamChange(BetfairExchangePrices& prices)
    : prices(prices), ladder(prices.ladderMutex), record(prices.changeMutex, std::defer_lock) {}

// Default destruction releases changeMutex if a ladder update took it, and ladderMutex, which ends
// the change.
BetfairExchangePrices::StreamChange::~StreamChange() = default;

void BetfairExchangePrices::StreamChange::begin(bool isImage) {
    // An image, or a delta that arrives while hasBestAvailable() is false, starts from empty best
    // levels and ladders; emptyLadders records every old ladder price as changed.
    if (isImage || !prices.hasBestAvailable()) prices.zapBestAvailable();
}

bool BetfairExchangePrices::StreamChange::readLadder(vornXMLNodeIterator& it,
                                                     BetfairPriceTable<BetfairPriceVolume>& table,
                                                     BetfairPriceChangeList& changes) {
    double changed = 0;
    int changedTick = -1;
    if (!prices.readLadder(it, table, changed, changedTick)) return false;
    // changeMutex is taken at the first applied ladder entry and held until the change ends;
    // ladderMutex has been held since construction.
    if (!record.owns_lock()) record.lock();
    changes.add(changed, changedTick);
    return true;
}

bool BetfairExchangePrices::StreamChange::availableToBack(vornXMLNodeIterator& it) {
    return readLadder(it, prices.atb, prices.atbChangeList);
}

bool BetfairExchangePrices::StreamChange::availableToLay(vornXMLNodeIterator& it) {
    return readLadder(it, prices.atl, prices.atlChangeList);
}

bool BetfairExchangePrices::StreamChange::tradedVolume(vornXMLNodeIterator& it) {
    return readLadder(it, prices.trd, prices.trdChangeList);
}

bool BetfairExchangePrices::StreamChange::bestAvailableToBack(vornXMLNodeIterator& it) {
    // The best-level and display readers take no lock of their own, because the constructor
    // already holds ladderMutex.
    return prices.readBestAvailable(it, prices.batb);
}

bool BetfairExchangePrices::StreamChange::bestAvailableToLay(vornXMLNodeIterator& it) {
    return prices.readBestAvailable(it, prices.batl);
}

bool BetfairExchangePrices::StreamChange::bestDisplayAvailableToBack(vornXMLNodeIterator& it) {
    return prices.readBestDisplay(it, prices.bdatb);
}

bool BetfairExchangePrices::StreamChange::bestDisplayAvailableToLay(vornXMLNodeIterator& it) {
    return prices.readBestDisplay(it, prices.bdatl);
}
