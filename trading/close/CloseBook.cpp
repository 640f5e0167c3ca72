/*
 * Keeps every close of a market's selections by id under one lock, steps them as events arrive,
 * and files the per-selection records that outlive a single close: cancel records, follow-up
 * references, moves under way and hand-over data. Each public call takes the lock and then does
 * its work in a Locked helper, so those helpers never lock again. postLocked does most of the
 * work. It first files what the event tells the book, then asks FactsOf once. It plans the acting
 * closes together through PlanCloses, steps each open or kept close with its share of the plan,
 * and returns the resulting actions as Orders. openHedge and handOverHedges retire or remove
 * earlier hedges before new ones take over, and forget and prune drop records.
 */
#include "trading/close/CloseBook.h"

#include <algorithm>
#include <set>
#include <utility>

namespace ledger {

CloseBook::Id CloseBook::open(CloseSetup setup) {
    std::lock_guard<VORNMutex> guard(lock);
    return openLocked(std::move(setup));
}

// The earlier hedges are ended by posts first and the new records are filed last, so the new hedge
// and watch are not yet in closes and never hear the Hedged, BetsEnded or PairEnded events posted
// here.
CloseBook::Opened CloseBook::openHedge(CloseSetup hedge, std::optional<CloseSetup> watch, int64_t nowMs) {
    std::lock_guard<VORNMutex> guard(lock);
    Opened opened;
    // A set, so a watch on the hedge's own selection does not end that runner's hedges twice.
    std::set<std::string> runners = {hedge.selection};
    if (watch) runners.insert(watch->selection);
    // Only the hedges of its own account: another account's wait for their login untouched.
    const std::string account = hedge.account;
    // Ids of the selection's hedges whose session belongs to this account. With kept true this
    // includes done hedges kept for their bets; with kept false only open ones. The list is built
    // before any post, so the steps cannot change which ids are visited.
    auto hedgesOn = [this, &account](const std::string& selection, bool kept) {
        std::vector<Id> found;
        for (const auto& [id, close] : closes)
            if (close.hedge() && close.setup().selection == selection && close.ownSession(account) &&
                (close.open() || (kept && close.kept())))
                found.push_back(id);
        return found;
    };
    // No facts are passed, so postLocked uses an empty SelectionFacts and plans nothing. Passing
    // the id limits the step to that one close, and its orders are added to the result.
    auto post = [this, &opened, nowMs](const std::string& selection, CloseEventKind kind, Id id) {
        for (Order& order : postLocked(selection, closeEventOf(kind), nowMs, nullptr, id))
            opened.orders.push_back(std::move(order));
    };
    // Each earlier paired record ended here, with the selection of its other record elsewhere.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string& selection : runners)
        for (const Id id : hedgesOn(selection, true)) {
            // The partner is read, and the open check done, before the posts, which replace the
            // close. A third-runner partner is only recorded for a pair record that was still open
            // at this point.
            const std::string& partner = closes.at(id).setup().hedge.pairedWith;
            if (closes.at(id).open() && !partner.empty() && !runners.count(partner))
                pairs.emplace_back(selection, partner);
            // Every hedge found hears Hedged and then BetsEnded, in that order, whether it is open
            // or only kept.
            post(selection, CloseEventKind::Hedged, id);
            post(selection, CloseEventKind::BetsEnded, id);
        }
    // Second pass, after every runner's hedges were posted: only the open hedges on the partner
    // runner that endsWithPair accepts hear PairEnded.
    for (const auto& [selection, partner] : pairs)
        for (const Id id : hedgesOn(partner, false))
            if (closes.at(id).endsWithPair(selection, nullptr)) post(partner, CloseEventKind::PairEnded, id);
    opened.hedge = openLocked(std::move(hedge));
    if (watch) opened.watch = openLocked(std::move(*watch));
    return opened;
}

// Ids come from ++lastId, so the first is 1 and 0 is never an id, which is what stopOf's 0 relies
// on.
CloseBook::Id CloseBook::openLocked(CloseSetup setup) {
    const Id id = ++lastId;
    Close close(std::move(setup));
    // The moves of its selection under way are its own too.
    const auto moving = moves.find(close.setup().selection);
    CloseEvent started;
    started.kind = CloseEventKind::MoveStarted;
    // Replays MoveStarted once for each move the book counts on the selection, with empty facts
    // and discarding the actions. For example, with moves["x"] == 2, a close opened on "x" hears
    // two MoveStarted before it is filed.
    for (int move = 0; moving != moves.end() && move < moving->second; ++move)
        close = Close::step(close, CloseFacts{}, started).close;
    file(id, std::move(close));
    return id;
}

// A later stop for the same (selection, original) overwrites the index, so it always names the
// latest stop filed. stopFilings counts every stop filed, whether opened here or adopted.
void CloseBook::file(Id id, Close close) {
    if (close.setup().kind == CloseKind::Stop) {
        latestStops[{close.setup().selection, close.setup().original}] = id;
        ++stopFilings;
    }
    closes.emplace(id, std::move(close));
}

std::vector<CloseBook::Order> CloseBook::post(const std::string& selection, const CloseEvent& event, int64_t nowMs,
                                              const FactsOf& facts, std::optional<Id> id) {
    std::lock_guard<VORNMutex> guard(lock);
    return postLocked(selection, event, nowMs, facts, id);
}

// Only selections with an open close are collected; a selection whose only close is a done, kept
// hedge is not posted to. The set makes each selection stepped once, in name order, and the orders
// are joined in that order.
std::vector<CloseBook::Order> CloseBook::postAll(const CloseEvent& event, int64_t nowMs, const FactsOf& facts) {
    std::lock_guard<VORNMutex> guard(lock);
    std::set<std::string> selections;
    for (const auto& entry : closes)
        if (entry.second.open()) selections.insert(entry.second.setup().selection);
    std::vector<Order> orders;
    for (const std::string& selection : selections)
        for (Order& order : postLocked(selection, event, nowMs, facts, std::nullopt))
            orders.push_back(std::move(order));
    return orders;
}

std::vector<CloseBook::Order> CloseBook::postLocked(const std::string& selection, const CloseEvent& posted,
                                                    int64_t nowMs, const FactsOf& facts, std::optional<Id> only) {
    // A cancelled bet: who cancelled it, as far as the book's records say.
    CloseEvent event = posted;
    // The book's alone: the closes heard the trader's cancel as it was asked.
    if (event.kind == CloseEventKind::TraderCancelSent) {
        // The trader's cancel only updates the book's notes. No close is stepped and steps() does
        // not count it.
        fileTraderCancelLocked(selection, event);
        return {};
    }
    // The filed cancel record is checked before the move mark, and whatever cancelledBy the event
    // arrived with is replaced.
    if (event.kind == CloseEventKind::BetCancelled) event.cancelledBy = cancelledByLocked(selection, event.betId);
    // The cancel is filed before any close steps on this event.
    if (event.kind == CloseEventKind::CancelSent || event.kind == CloseEventKind::CancelOutcome)
        fileCancelLocked(selection, event);
    if (event.kind == CloseEventKind::HandedOver) handed.insert(selection);
    // A stop's placement is its original's follow-up as well as its own bet;
    // so is the new bet of a follow-up's move.
    if (event.kind == CloseEventKind::Sent && only && !event.reference.empty())
        if (auto sent = closes.find(*only); sent != closes.end() && sent->second.setup().kind == CloseKind::Stop)
            followUpLists[selection][sent->second.setup().original].push_back(event.reference);
    if (event.kind == CloseEventKind::Repriced && !event.original.empty() && !event.reference.empty())
        followUpLists[selection][event.original].push_back(event.reference);
    // MoveEnded erases the count once it reaches zero or below, so moving() turns false. A
    // MoveEnded with no count on file changes nothing.
    if (event.kind == CloseEventKind::MoveStarted) ++moves[selection];
    if (event.kind == CloseEventKind::MoveEnded)
        if (auto moving = moves.find(selection); moving != moves.end() && --moving->second <= 0) moves.erase(moving);
    // The selection's open closes, and those that act (plan with the selection).
    std::vector<Id> open, ids;
    std::vector<Close> acting;
    // closes is ordered by id, so open and acting keep creation order and plans line up with ids
    // index by index.
    for (const auto& entry : closes) {
        if (entry.second.setup().selection != selection) continue;
        // A done hedge kept for its bets still learns of them.
        if (!entry.second.open()) {
            if (entry.second.kept()) open.push_back(entry.first);
            continue;
        }
        open.push_back(entry.first);
        // A stop that fires with this event plans with the selection's acting closes.
        const bool firing = event.kind == CloseEventKind::Fired && (!only || *only == entry.first);
        // Acting closes plan. An Armed stop plans only on a Fired event meant for it, which is any
        // stop when no id was given, or the named one. Kept closes are stepped but never plan.
        if (!entry.second.acting() && !(firing && entry.second.stage() == CloseStage::Armed)) continue;
        ids.push_back(entry.first);
        acting.push_back(entry.second);
    }
    // With nothing open or kept on the selection, FactsOf is not called and the step count stays
    // as it was.
    if (open.empty()) return {};
    ++stepped[selection];
    // The facts, once; the acting closes planned as one.
    SelectionFacts taken = facts ? facts(selection, acting, ids) : SelectionFacts{};
    // Without a session, a market status is passed on only when it ends every close; otherwise the
    // closes step with the market unknown.
    if (!taken.sessionHeld && taken.market && !endsEveryClose(*taken.market)) taken.market.reset();
    std::vector<CloseTerms> terms;
    std::vector<bool> placing;
    // Each close as it stands once it has heard the event (the step is pure:
    // a copy hears it with no plan), so that an event that moves its stage
    // (a login, the market opening) is planned with the stage it gives.
    // A whole position's hedge the trader asked takes the stops' closes over
    // at its first pass: until then the selection's stops of its account
    // place nothing (another account's stop is none of its position).
    const auto heldByHedge = [&acting](const Close& stop) {
        // A stop counts as held when an acting close retiresAtPass and either account is empty or
        // the two match. For example, a stop of "A" is held by such a hedge of "A" or "", but not
        // by one of "B".
        return std::any_of(acting.begin(), acting.end(), [&stop](const Close& close) {
            const std::string& hedger = close.setup().account;
            const std::string& owner = stop.setup().account;
            return close.retiresAtPass() && (hedger.empty() || owner.empty() || hedger == owner);
        });
    };
    CloseFacts heard;
    heard.nowMs = nowMs;
    heard.market = taken.market;
    heard.sessionAccount = taken.sessionAccount;
    // Each acting close is stepped on a copy, with no plan, to decide whether it places. The
    // stored close is not changed here.
    for (size_t at = 0; at < ids.size(); ++at) {
        auto input = taken.closes.find(ids[at]);
        terms.push_back(input != taken.closes.end() ? input->second.terms : CloseTerms{});
        const Close after = Close::step(acting[at], heard, event).close;
        // Planned as in an open market: the market holds every close of the
        // selection alike, and each step holds its placement (saying why, if
        // the market is not open in the program) while it is not open.
        // Another account's session places nothing for it.
        placing.push_back((after.mayPlace(nowMs, taken.market ? std::optional<MarketState>(MarketState::Open)
                                                              : std::nullopt) ||
                           acting[at].stage() == CloseStage::Armed) &&
                          after.ownSession(taken.sessionAccount) && (acting[at].hedge() || !heldByHedge(acting[at])));
    }
    const std::vector<ClosePlan> plans =
        terms.empty() ? std::vector<ClosePlan>() : PlanCloses(terms, taken.selection, placing);
    std::vector<Order> orders;
    bool letGo = false;  // a hedge kept for its bets is let go
    // Every open or kept close is stepped, or only the named one. A kept close, or a firing stop
    // that was left out, gets a default plan.
    for (const Id id : open) {
        if (only && *only != id) continue;
        CloseFacts stepFacts;
        stepFacts.nowMs = nowMs;
        stepFacts.market = taken.market;
        stepFacts.sessionAccount = taken.sessionAccount;
        for (size_t at = 0; at < ids.size(); ++at)
            if (ids[at] == id) stepFacts.plan = plans[at];
        if (auto input = taken.closes.find(id); input != taken.closes.end()) {
            stepFacts.unknownCancels = input->second.unknownCancels;
            stepFacts.cancels = input->second.cancels;
            stepFacts.cut = input->second.cut;
            stepFacts.closed = input->second.closed;
            stepFacts.matched = input->second.matched;
            stepFacts.hedgePass = input->second.hedgePass;
            stepFacts.reported = input->second.reported;
            stepFacts.restart = input->second.restart;
            stepFacts.imageAwaited = input->second.imageAwaited;
            stepFacts.ownBets = input->second.ownBets;
            stepFacts.positionBefore = input->second.positionBefore;
        }
        // The stored close is replaced by its stepped state. Pruning waits until after the loop,
        // so closes.at stays valid for every id in open.
        Close& close = closes.at(id);
        const bool wasKept = close.kept();
        CloseStep next = Close::step(close, stepFacts, event);
        close = std::move(next.close);
        for (CloseAction& action : next.actions) {
            // The book's own filing: the hedge closed nothing, its take-over goes back.
            if (action.kind == CloseAction::Kind::GiveBack) giveBackLocked(selection, close.takenOver());
            // Each order carries the setup as it stands after the step.
            orders.push_back(Order{id, close.setup(), std::move(action)});
        }
        // When a hedge becomes kept in this step, the other kept closes of its account on the
        // selection are let go.
        if (close.kept() && !wasKept) letGoKeptLocked(selection, id);
        // Only the stepped close's own change from kept to not kept triggers the prune.
        letGo = letGo || (wasKept && !close.kept());
    }
    if (letGo) pruneLocked();
    return orders;
}

CancelledBy CloseBook::cancelledByLocked(const std::string& selection, const std::string& betId) const {
    if (const auto filed = cancels.find(selection); filed != cancels.end() && filed->second.count(betId))
        return CancelledBy::Close;
    if (const auto marked = movedBets.find(selection); marked != movedBets.end() && marked->second.count(betId))
        return CancelledBy::Move;
    return CancelledBy::Unknown;
}

void CloseBook::letGoKeptLocked(const std::string& selection, Id keeping) {
    CloseEvent letGo;
    // Stepped with empty facts and the actions discarded, so a let-go close sends nothing and
    // gives nothing back.
    letGo.kind = CloseEventKind::BetsEnded;  // it gives nothing back
    const std::string account = closes.at(keeping).setup().account;
    for (auto& [id, close] : closes)
        if (id != keeping && close.kept() && close.setup().selection == selection && close.ownSession(account))
            close = Close::step(close, CloseFacts{}, letGo).close;
}

std::vector<std::string> CloseBook::waitingForLogin(const std::string& selection) const {
    std::lock_guard<VORNMutex> guard(lock);
    std::vector<std::string> names;
    for (const auto& entry : closes) {
        const Close& close = entry.second;
        if (close.setup().selection != selection || !close.waitsForLogin()) continue;
        // Watch hedges are skipped, so a paired hedge is named once, by its hedged record. Names
        // follow id order.
        if (close.hedge() && close.setup().hedge.role == HedgeRole::Watch) continue;
        names.push_back(close.name());
    }
    return names;
}

bool CloseBook::waitsOnLoop(const std::string& selection, bool placeable) const {
    std::lock_guard<VORNMutex> guard(lock);
    // A cancel with an unknown outcome counts even when the market cannot be placed into, and
    // whichever close sent it.
    if (auto filed = cancels.find(selection); filed != cancels.end())
        for (const auto& entry : filed->second)
            if (entry.second.outcome == CloseCancel::Outcome::Unknown) return true;
    if (!placeable) return false;
    for (const auto& entry : closes)
        if (entry.second.open() && entry.second.setup().selection == selection && entry.second.lastSendFailed())
            return true;
    return false;
}

std::optional<Close> CloseBook::find(Id id) const {
    std::lock_guard<VORNMutex> guard(lock);
    auto found = closes.find(id);
    if (found == closes.end()) return std::nullopt;
    return found->second;
}

std::vector<std::pair<CloseBook::Id, Close>> CloseBook::openCloses(const std::string& selection) const {
    std::lock_guard<VORNMutex> guard(lock);
    std::vector<std::pair<Id, Close>> found;
    for (const auto& entry : closes)
        if (entry.second.open() && (selection.empty() || entry.second.setup().selection == selection))
            found.emplace_back(entry.first, entry.second);
    return found;
}

// A walk of closes that returns the open stop with the lowest id, unlike stopRecord, which reads
// the latest index and may return a done stop.
CloseBook::Id CloseBook::stopOf(const std::string& selection, const std::string& original) const {
    std::lock_guard<VORNMutex> guard(lock);
    for (const auto& entry : closes) {
        const CloseSetup& setup = entry.second.setup();
        if (entry.second.open() && setup.kind == CloseKind::Stop && setup.selection == selection &&
            setup.original == original)
            return entry.first;
    }
    return 0;
}

std::optional<std::pair<CloseBook::Id, Close>> CloseBook::stopRecord(const std::string& selection,
                                                                     const std::string& original) const {
    std::lock_guard<VORNMutex> guard(lock);
    const auto latest = latestStops.find({selection, original});
    if (latest == latestStops.end()) return std::nullopt;
    const auto found = closes.find(latest->second);
    // None when the index names an id no longer in closes.
    if (found == closes.end()) return std::nullopt;
    return std::make_pair(found->first, found->second);
}

// Gets a new id in this book and is filed as it stands, without the MoveStarted replay that
// openLocked does.
CloseBook::Id CloseBook::adopt(const Close& close) {
    std::lock_guard<VORNMutex> guard(lock);
    const Id id = ++lastId;
    file(id, close);
    return id;
}

uint64_t CloseBook::stopsFiled() const {
    std::lock_guard<VORNMutex> guard(lock);
    return stopFilings;
}

// The open close with the lowest id that owns the bet, as a copy.
std::optional<Close> CloseBook::closeOfBet(const std::string& selection, const std::string& bet) const {
    std::lock_guard<VORNMutex> guard(lock);
    for (const auto& entry : closes)
        if (entry.second.open() && entry.second.setup().selection == selection && entry.second.ownsBet(bet))
            return entry.second;
    return std::nullopt;
}

void CloseBook::fileCancelLocked(const std::string& selection, const CloseEvent& event) {
    // Without a bet id nothing is filed.
    if (event.betId.empty()) return;
    std::map<std::string, CloseCancel>& filed = cancels[selection];
    const CancelAnswer answer = event.kind == CloseEventKind::CancelSent ? CancelAnswer::Sending : event.answer;
    // operator[] creates an empty record when the bet has none yet, so the first answer steps from
    // an empty record. CancelSent is stepped as a Sending answer.
    const CloseCancel next = CloseCancel::step(filed[event.betId], answer, event.cents, event.anew);
    // A call refused for the session before any answer leaves nothing on file.
    if (next.filed() || next.sending)
        filed[event.betId] = next;
    else
        filed.erase(event.betId);
}

std::optional<CloseCancel> CloseBook::cancelOf(const std::string& selection, const std::string& betId) const {
    std::lock_guard<VORNMutex> guard(lock);
    auto filed = cancels.find(selection);
    if (filed == cancels.end()) return std::nullopt;
    auto found = filed->second.find(betId);
    if (found == filed->second.end()) return std::nullopt;
    return found->second;
}

std::map<std::string, CloseCancel> CloseBook::cancelsOf(const std::string& selection) const {
    std::lock_guard<VORNMutex> guard(lock);
    auto filed = cancels.find(selection);
    return filed == cancels.end() ? std::map<std::string, CloseCancel>() : filed->second;
}

bool CloseBook::cancelSending(const std::string& selection) const {
    std::lock_guard<VORNMutex> guard(lock);
    auto filed = cancels.find(selection);
    if (filed == cancels.end()) return false;
    for (const auto& entry : filed->second)
        if (entry.second.sending) return true;
    return false;
}

bool CloseBook::handedOver(const std::string& selection) const {
    std::lock_guard<VORNMutex> guard(lock);
    return handed.count(selection) > 0;
}

bool CloseBook::moving(const std::string& selection) const {
    std::lock_guard<VORNMutex> guard(lock);
    return moves.count(selection) > 0;
}

uint64_t CloseBook::steps(const std::string& selection) const {
    std::lock_guard<VORNMutex> guard(lock);
    auto found = stepped.find(selection);
    return found != stepped.end() ? found->second : 0;
}

CloseBook::Handover CloseBook::handOverRecords(const std::string& selection) const {
    std::lock_guard<VORNMutex> guard(lock);
    Handover handed;
    if (auto filed = cancels.find(selection); filed != cancels.end()) handed.cancels = filed->second;
    if (auto filed = followUpLists.find(selection); filed != followUpLists.end()) handed.followUps = filed->second;
    if (auto filed = hedged.find(selection); filed != hedged.end()) handed.hedged = filed->second;
    // A side with no pool on file is handed over as a default HedgedUnreported.
    if (auto kept = unreportedPools.find({selection, Side::Back}); kept != unreportedPools.end())
        handed.unreportedBack = kept->second;
    if (auto kept = unreportedPools.find({selection, Side::Lay}); kept != unreportedPools.end())
        handed.unreportedLay = kept->second;
    return handed;
}

void CloseBook::takeOver(const std::string& selection, const Handover& handed) {
    std::lock_guard<VORNMutex> guard(lock);
    // Only what was answered: a call still out then files its answer in the
    // book it was sent from.
    for (const auto& entry : handed.cancels) {
        // Only answered cancels move. They are filed with sending cleared, and insert keeps any
        // record this book already holds for that bet.
        if (!entry.second.filed()) continue;
        CloseCancel kept = entry.second;
        kept.sending = false;
        cancels[selection].insert({entry.first, kept});
    }
    // Follow-ups replace the whole list per original. A hedged stake of zero or less is skipped,
    // not erased, so a stake filed here for that original stays.
    for (const auto& [original, references] : handed.followUps) followUpLists[selection][original] = references;
    for (const auto& [original, cents] : handed.hedged)
        if (cents > 0) hedged[selection][original] = cents;
    keepUnreportedLocked(selection, Side::Back, handed.unreportedBack);
    keepUnreportedLocked(selection, Side::Lay, handed.unreportedLay);
}

// Per-selection records go, but moves, stepped, handed and passes keep their entries for the
// selection.
void CloseBook::forget(const std::string& selection) {
    std::lock_guard<VORNMutex> guard(lock);
    cancels.erase(selection);
    followUpLists.erase(selection);
    hedged.erase(selection);
    unreportedPools.erase({selection, Side::Back});
    unreportedPools.erase({selection, Side::Lay});
    cancelAskedBets.erase(selection);
    movedBets.erase(selection);
    for (auto stop = latestStops.begin(); stop != latestStops.end();)
        stop = stop->first.first == selection ? latestStops.erase(stop) : std::next(stop);
    for (auto entry = closes.begin(); entry != closes.end();)
        entry = entry->second.setup().selection == selection ? closes.erase(entry) : std::next(entry);
}

void CloseBook::prune() {
    std::lock_guard<VORNMutex> guard(lock);
    pruneLocked();
}

// Only done closes go. Stops and hedges kept for their bets stay whatever their state.
void CloseBook::pruneLocked() {
    for (auto entry = closes.begin(); entry != closes.end();)
        entry = entry->second.open() || entry->second.setup().kind == CloseKind::Stop || entry->second.kept()
                    ? std::next(entry)
                    : closes.erase(entry);
}

std::vector<std::pair<CloseBook::Id, Close>> CloseBook::hedgesOf(const std::string& selection) const {
    std::lock_guard<VORNMutex> guard(lock);
    std::vector<std::pair<Id, Close>> found;
    for (const auto& entry : closes)
        if (entry.second.hedge() && (entry.second.open() || entry.second.kept()) &&
            entry.second.setup().selection == selection)
            found.emplace_back(entry.first, entry.second);
    return found;
}

std::optional<std::pair<CloseBook::Id, Close>> CloseBook::hedgeFor(const std::string& selection,
                                                                    const std::string& account, bool open) const {
    std::lock_guard<VORNMutex> guard(lock);
    std::optional<std::pair<Id, Close>> found;
    for (const auto& entry : closes) {
        const Close& close = entry.second;
        if (!close.hedge() || close.setup().selection != selection || !close.ownSession(account)) continue;
        // With open true only open hedges pass; with open false only done hedges that are kept.
        if (open ? !close.open() : close.open() || !close.kept()) continue;
        // Its own account's before one of no account known.
        if (!found || (found->second.setup().account != account && close.setup().account == account))
            found = entry;
    }
    return found;
}

std::vector<Close> CloseBook::handOverHedges(const std::string& selection) {
    std::lock_guard<VORNMutex> guard(lock);
    std::vector<Close> taken;
    for (auto entry = closes.begin(); entry != closes.end();) {
        const bool handed =
            entry->second.hedge() && entry->second.open() && entry->second.setup().selection == selection;
        // The close is moved out before its entry is erased, so each open hedge of the selection
        // is returned once and leaves this book.
        if (handed) taken.push_back(std::move(entry->second));
        entry = handed ? closes.erase(entry) : std::next(entry);
    }
    return taken;
}

}  // namespace ledger
