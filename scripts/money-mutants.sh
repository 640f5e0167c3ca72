#!/usr/bin/env bash
# Applies single-point faults of the order road ("mutants"), one at a time, to
# a scratch copy of the committed tree, builds it and runs the randomized
# order scenarios' CI seeds, then the order road's other tests for a fault the
# seeds miss. Prints one line per fault (caught by the seeds, naming the first
# that broke a rule, by the other tests, or missed) and exits non-zero when any
# is missed.
#
#   bash scripts/money-mutants.sh            every fault
#   bash scripts/money-mutants.sh 3 9        only those (by number)
#
# Each fault is a literal text replacement in one file; a fault whose text is
# no longer in its file stops the run (the code moved on: update the fault).
# The scratch copy and its build live in a temporary folder, removed at the end.
set -euo pipefail

top=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qln-mutants.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
git -C "$top" archive --format=tar HEAD | tar -x -C "$scratch"

. "$top/scripts/build-common.sh"
qln_compiler_cache "$scratch"
jobs=${QLN_MUTANT_JOBS:-6}

# number ^ file ^ the text as it is ^ the text with the fault ^ what the fault is
# A 5xx cancel reply carries no answer for any bet, so its whole status (UNKNOWN,
# or FAILURE by mistake) changes only the message; the fault that costs money is
# the stop's record of a cancel it cannot confirm (fault 10).
faults=(
"1^trading/runner/BetfairRunnerExposure.cpp^    if (isInFlightBetState(state)) return AtLeastZero(ToCents(closing.betfairOrder()->size));^    if (isInFlightBetState(state)) return 0;^the in-flight stake counted as 0"
"2^trading/runner/BetfairRunnerExposure.cpp^    return AtLeastZero(matchedCents(original) - runner.hedgedCents(original));^    return AtLeastZero(matchedCents(original));^a match already closed by a hedge counted as open again"
"3^trading/tools/QLNBetState.cpp^    if (isDoneBetState(current)) return current;^    if (event == QLNBetEvent::BetIdGiven) return QLNBetState::Acknowledged; if (isDoneBetState(current)) return current;^a bet id moving any state back to acknowledged"
"4^foundation/vornCents.h^    return static_cast<int64_t>(std::llround(amount * 100.0));^    return static_cast<int64_t>(amount * 100.0);^cents truncated instead of rounded"
"5^trading/runner/HedgeClose.cpp^        ledger::Selection selection = account.selection(&left.bets);^        ledger::Selection selection = account.selection(&left.bets); selection.open.clear();^the hedge ignoring bets still open on the selection (take-profits placed during its cancel)"
"6^trading/close/CloseStopTerms.cpp^        terms.bets.push_back(closing);^        (void)closing;^the stop ignoring its closing bets"
"7^trading/runner/BetfairRunnerExposure.cpp^    return std::max(reported, cancel->finalCents);^    return reported;^the stop forgetting what the original matched during its cancel"
"8^trading/close/CloseStopTerms.cpp^        terms.bets.push_back(closing);^        terms.bets.push_back(closing); if (stopBet) terms.bets.push_back(closing);^a stop bet counted twice in what covers the original"
"9^trading/tools/QLNOrder.cpp^    return elapsedMs >= static_cast<int64_t>(toolFillOrKill_.seconds()) * 1000;^    return elapsedMs >= static_cast<int64_t>(toolFillOrKill_.seconds());^fill-or-kill seconds read as milliseconds"
"10^trading/close/CloseCancel.cpp^                next.outcome = Outcome::Unknown;^                next.outcome = Outcome::StillLive;^a 5xx or lost cancel reply taken as still live, the exchange not asked"
"11^trading/ledger/BetfairLedgerResolve.cpp^            if (!overdue.empty() && askClearedOrders(overdue, cleared)) {^            if (!overdue.empty()) {^a write-off without asking the cleared orders"
"12^trading/book/BetfairMarketBookOrders.cpp^            for (BetfairOrder& order : closedByImage(*runner, reported, account))^            if (false) for (BetfairOrder& order : closedByImage(*runner, reported, account))^a reconnect image that no longer closes what it leaves out"
"13^trading/runner/BetfairRunnerAutomation.cpp^        stake = FromCents(vorn_cents::ToCentsTowardZero(net) - ToCents(order->toPlaced()));^        stake = net;^a take-profit that forgets the stake already placed for it"
"14^trading/close/ClosePlan.cpp^    if (type == \"H\" || type == \"h\") return Measure::Payout;^    if (type == \"H\" || type == \"h\") return Measure::Win;^a type-H close counted as if it zeroed the win"
"15^trading/runner/BetfairRunnerPosition.cpp^    ifLosesOut = f.l;^    ifLosesOut = -f.l;^the page's if-lose with its sign turned"
"16^trading/tools/QLNOrder.cpp^    return elapsedMs >= static_cast<int64_t>(toolFillOrKill_.seconds()) * 1000;^    return elapsedMs < 0;^a fill-or-kill that never kills"
"17^trading/runner/BetfairRunnerExposure.cpp^    for (const bool back : {true, false}) countMatchedBeyondTotals(position, back);^    (void)0;^a match the current orders settled beyond the stream's totals left out of the position"
"18^trading/close/ClosePlan.cpp^    const int64_t stake = vorn_cents::ToCentsTowardZero(cents / 100.0);^    const int64_t stake = vorn_cents::ToCents(cents / 100.0);^a close's stake rounded to the nearest cent, not toward zero (past flat)"
"19^trading/runner/BetfairRunnerDuty.cpp^                closeCancelAnswered(order.betId, ledger::CancelAnswer::ListedLive, order.standingCents());^                closeCancelAnswered(order.betId, ledger::CancelAnswer::ListedDone, 0);^a cancel the current orders list live counted as nothing"
"20^trading/runner/BetfairRunnerHedgeClose.cpp^    if (!paired) watch.reset();^    watch.reset();^a paired hedge that keeps no watch on the paired runner"
"21^trading/runner/BetfairRunnerHedgeClose.cpp^    bet.moved = movedBet(reported.betId);^    bet.moved = false;^a re-price of a hedge bet taken as the trader's cancel, ending its duty"
"22^trading/ledger/BetfairLedgerCancel.cpp^    if (ids.size() > kMostCancelsPerCall) {^    if (false) {^a cancel of more than 60 bets sent in one call, which Betfair refuses whole"
"23^trading/ledger/BetfairLedgerReprice.cpp^            unconfirmed.push_back(entry.first);^            continue;^a re-price whose cancel had no reply left marked as moved and never placed again"
"24^trading/ledger/BetfairLedgerParkedBets.cpp^        if (found == kept.runners.end() || !handedOverWhole(*found)) return reported;^        if (found == kept.runners.end() || !found->parkedBy.expired()) return reported;^tools parked at a logout adopted only once the old client has ended"
"25^trading/runner/HedgeClose.cpp^            if (own) standing.push_back(BetfairRunnerExposure::standingCents(*own));^            if (own) standing.push_back(partCents);^a hedge of part of the position that closes once and keeps nothing of its part"
"26^trading/close/ClosePlan.cpp^    if (!cap(selectionMeasures, whole)) return std::nullopt;^    if (terms.bets.empty() && !cap(selectionMeasures, whole)) return std::nullopt;^a stop blind to the trader's own close by hand on the selection"
"27^trading/close/CloseStopTerms.cpp^        closing.matchedPrice = follow.matchPrice;^        closing.matchedPrice = bet.matchedPrice;^a type-H stop leaving out its take-profit's locked profit (closing bets at the original's price)"
"28^trading/close/ClosePlan.cpp^        found->second = std::max(found->second, movePerCent(measure, price));^        (void)price;^a take-profit's rounding dust placed as a stop bet of 0.01"
"29^trading/book/BetfairMarketBookStream.cpp^    if (statusBefore != status)^    if (statusBefore != status && status != \"OPEN\")^a stop whose lay a suspended market refused left dormant when the market opens again"
"30^trading/runner/BetfairRunnerAutomation.cpp^    if (stopLossFiresAt(tool, BetfairRunnerExposure(*this), ltp.load())) fireStop(tool);^    (void)0;^a match reported after trades passed the stop not testing the stop"
"31^exchange/client/BetfairNGAccount.cpp^            ledger().feedPolledOrders(orders);^            (void)0;^the current orders' poll not feeding the bets while the order stream is down"
"32^trading/close/Close.cpp^    retirePending_ = afresh_ && setup_.hedge.partCents < 0 && setup_.hedge.role == HedgeRole::Hedged;^    retirePending_ = afresh_ && setup_.hedge.role == HedgeRole::Hedged;^a hedge of part of the position that disarms the stops of the rest"
"33^trading/close/ClosePlan.cpp^        if (plan.cancels.empty()) plan.cancels = std::move(over[k]);^        (void)over;^a stop's live lay left standing once the trader closed by hand (past flat when it matches)"
"34^trading/ledger/BetfairLedgerDuties.cpp^    for (const auto& market : parkedMarketsWaiting()) {^    for (const auto& market : std::map<std::string, std::string>()) {^the markets of the tools a logout parked not opened at the login"
"36^trading/runner/BetfairRunnerExposure.cpp^        whole.open.push_back({queued.back ? ledger::Side::Back : ledger::Side::Lay, queued.price, queued.cents, \"\"});^        (void)queued;^a stop laying a new match beside the take-profit queued for it"
"37^trading/close/CloseBookHedged.cpp^        filed.insert(filed.begin(), before.followUps.begin(), before.followUps.end());^        filed.assign(before.followUps.begin(), before.followUps.end());^a hedge that closed nothing forgetting the take-profits placed during it"
"38^trading/ledger/BetfairLedgerSelection.cpp^    giveUpMovesOfMarket(marketId);^    (void)0;^cancel all leaving a move under way to place its new bet after the cancel"
"39^trading/runner/HedgeClose.cpp^    const int64_t matched = isReportedBetState(follow.betState()) ? bet.matchedCents() : 0;^    const int64_t matched = BetfairRunnerExposure::standingCents(follow);^a hedge counting a follow-up its original's stop cancelled as it stood before the cancel"
"40^trading/runner/HedgeClose.cpp^        bet.matchedCents = account.matchedCents(*order);^        bet.matchedCents = copy.matchedCents();^a hedge leaving to a stopped bet only its reported match, not what its settled cancel says matched"
"41^trading/close/ClosePlan.cpp^            if (closes[j].side != terms.side) continue;^            if (closes[j].side != terms.side || j != k) continue;^a fired stop blind to the live lays of the selection's other fired stops (together past flat after a close by hand)"
"42^trading/close/ClosePlan.cpp^plan.placement = placementOf(closes[k], counted, measures);^plan.placement = placementOf(closes[k], counted, measuresOf(closes[k]));^a stop's placement blind to the measures of the selection's other fired stops (their cancels and its placements undo each other)"
"43^trading/close/ClosePlan.cpp^        if (bet.betId.empty()) return bet.openCents;^        return bet.openCents;^a stop counting its lay's match twice, once matched in the selection and once as open (cancelled as past flat)"
"44^trading/runner/BetfairRunnerDuty.cpp^        else if (route == Route::Pass && !closeBook->queuePass(selection, why))^        else if (route == Route::Pass && (closeBook->passRunning(selection) || !closeBook->queuePass(selection, why)))^a change during a pass that does not ask for another pass"
"45^trading/runner/BetfairRunnerClosePass.cpp^        events = {ledger::closeEventOf(ledger::CloseEventKind::CancelOutcome)};^        return;^a plan with cancels still due that does not ask for another pass"
"46^trading/runner/BetfairRunnerAutomation.cpp^            if (ToCents(stake) > room) {^            if (ToLower(original.toolTickOffset().type()) == \"n\" && ToCents(stake) > room) {^a take-profit of type H or Z not capped by what the bet's other closing bets leave open (a stop's bet the trader turned off and on again)"
"47^trading/runner/BetfairRunnerDuty.cpp^    return stop >= 1.01 ? stop : 0;^    return stop > 1.01 ? stop : 0;^a stop at the ladder's lowest price (1.01) that places nothing"
"48^trading/runner/BetfairRunnerAutomation.cpp^        postUnplannedLocked(cancelled, told);^        (void)cancelled;^a cancel of a stop bet made outside the program (reported by the stream only) no longer ending the stop"
"49^trading/runner/BetfairRunnerStops.cpp^    if (record && record->second.open() && !asked)^    if (record && record->second.open() && !asked && false)^a stop the trader turned off left armed (an inactive back stop prices 0 and fires at once)"
"50^trading/runner/BetfairRunnerAutomation.cpp^    ~ReportReachesCloses() { runner.keepCloseDuties(ledger::CloseEventKind::Report); }^    ~ReportReachesCloses() { (void)runner; }^a report of a bet that no longer reaches the selection's closes"
"51^trading/runner/BetfairRunnerExposure.cpp^        settledAt[ToCents(order->price)] += AtLeastZero(cancel->finalCents - order->matchedCents());^        (void)cancel;^a match a stopped bet's settled cancel gave it kept aside as the hedge's (the hedge and the stop both close it)"
"52^trading/close/ClosePlan.cpp^            if (holding[j]) addMeasuresOf(closes[j], measures);^            addMeasuresOf(closes[j], measures);^a fired stop with nothing live holding back another's close by its measure (a stop's position left open beside a hedge)"
"53^trading/runner/BetfairRunnerClosePass.cpp^                closeBook->queuePass(selectionId(), ledger::closeEventOf(ledger::CloseEventKind::CancelOutcome));^                (void)0;^a pass whose cancels are still due after its rounds that asks for no further pass"
"54^trading/close/Close.cpp^    if (state == MarketState::Closed) {^    if (state == MarketState::Closed && !hedge()) {^a closed market that ends its stops but not the hedge (a hedge refused for want of funds places no more, yet stays open)"
"55^trading/close/CloseHedgeBets.cpp^        if (bet.held != HedgeBet::Held::Reported && IsTradersOwn(bet.strategy)) leave(left, bet.betId, bet.reference);^        (void)&IsTradersOwn;^a hedge counting the trader's own unmatched bets as covering the position (refused as covered, or laying too little)"
"56^trading/runner/BetfairRunnerClosePass.cpp^                        takeOverForHedgeLocked(order.action.betIds, order.action.retire);^                        takeOverForHedgeLocked({}, order.action.retire);^a hedge cancelling a fired stop's lay before taking the stop over (told as the trader's cancel, or the stop lays again)"
"57^trading/close/CloseHedgePass.cpp^            if (told_ & kBelowMinimum) break;^            (void)0;^a hedge whose rest is below the smallest stake telling so on every pass"
"58^trading/runner/BetfairRunnerPosition.cpp^    f.ltpEqual.hedgeAmount = proposedStake(\"H\", w > l ? \"lay\" : \"back\", p, w, l, b, y, restrictions);^    f.ltpEqual.hedgeAmount = hedgeStake(\"H\", p, w, l, b, y, restrictions, nullptr);^the page's hedge proposal at the last price rounded apart from the stake the hedge places"
"59^trading/close/CloseHedgePass.cpp^    if (stage == CloseStage::WaitingMarket) return Verdict::WaitsMarket;^    (void)0;^a hedge that places what is left in a suspended or inactive market"
"60^trading/close/CloseBookHedged.cpp^    auto from = prices.lower_bound(limitCents), to = prices.upper_bound(limitCents);^    auto from = prices.begin(), to = prices.end();^a bet's late report claiming as hedged a match kept aside at another price (another bet's, whose take-profit then closes it again)"
"61^trading/runner/BetfairRunnerHedgeTakeover.cpp^        if (takenOver != nullptr) {^        if (takenOver != nullptr && false) {^a hedge that closed nothing forgetting the take-profits placed during its cancels"
"62^trading/runner/BetfairRunnerHedgeClaims.cpp^                kept.hedged[original->referenceOrder()] = cents;^                (void)cents;^a hedge's pass leaving unfiled what a bet matched while its stop was off (the stop turned on again lays it too)"
"63^trading/book/BetfairMarketBookOrders.cpp^    order->referenceOrder(held ? betId : reference);^    order->referenceOrder(reference);^a bet placed a second time under one reference sharing what a hedge closed of it with the first (whose take-profit's match the hedge then lays again)"
"64^trading/close/CloseHedgeClaims.cpp^    if (answer.atRead && answer.toPlacedCents > answer.atRead->toPlacedCents)^    if (false)^a hedge claiming a match its bet's take-profit placed for while the hedge's bet was on its way (the hedge then tops up for the take-profit's locked profit)"
"65^trading/runner/BetfairRunnerHedgeClose.cpp^    if (!hedge.afresh()) return std::nullopt;^    if (true) return std::nullopt;^a hedge logged in again that never plans its start again (it places nothing, the position stays open)"
"66^trading/close/Close.cpp^    if (!matched && !bets_.empty()) {^    if (false) {^a hedge whose own bets closed nothing keeping its take-over (the bets' take-profits and stops no longer close what they closed before it)"
"67^trading/book/BetfairMarketBookOrders.cpp^    if (account.empty()) return true;^    return true;^an order image of another account's session closing and covering the first account's bets (a fill-or-kill never killed, a fired stop ended as the trader's cancel)"
"68^trading/runner/BetfairRunnerDuty.cpp^    login.account = account;^    login.account.clear();^another account's login resuming a stop that waits for its own account's (it closes again under the wrong session and says so again in red)"
"69^trading/close/CloseHedgeCancels.cpp^    if (lower == \"stop loss\") return StrategyGroup::StopLoss;^    if (lower == \"stop loss\" && false) return StrategyGroup::StopLoss;^a hedge that does not cancel a stop's lay placed at the login it waited for (both lays stay live, past flat)"
"70^trading/runner/BetfairRunnerDuty.cpp^            if (order.hasNothingOpen()) {^            if (order.matchedCents() > 0 || order.hasNothingOpen()) {^a bet the current orders list live with part matched, its cancel unanswered, filed as done at its match (a hedge lays past its take-profit still live)"
"71^trading/close/Close.cpp^    if (hedge() && afresh_ && facts.restart && !(resumed() && facts.imageAwaited) && marketOpen)^    if (hedge() && afresh_ && facts.restart && marketOpen)^a hedge resumed at a login sized from what the ended session left, before that login's order image"
"72^trading/runner/BetfairRunnerClosePass.cpp^        input.cut = hedge_close::CutSight(*this, hedge, paired);^        (void)hedge;^a hedge's live lay left standing once the trader's own lay matched after it (past flat)"
"73^trading/close/CloseHedgePass.cpp^    if (hedgeFlat(facts)) return Verdict::Flat;^    if (false) return Verdict::Flat;^a hedge whose position is flat kept open (it hedges again at the next login)"
"74^trading/ledger/BetfairLedgerReprice.cpp^                runner->traderCancelSent(ledger::CancelScope::Bet, copy->betId);^                (void)copy;^a cancel of every bet of the market leaving its bets unnoted: a re-price whose own cancel reply is lost places the cancelled stake again"
"75^trading/close/Close.cpp^        if (setup_.hedge.role == HedgeRole::Watch) return false;^        (void)0;^a trader's cancel of the bets of a paired hedge's other runner by side ending the hedge, whose bets are on its own runner (the position is left open)"
"76^trading/close/Close.cpp^    if (moves_ > 0 || over.empty()) return;^    if (true) return;^a hedge the trader's new bet ended leaving its live lay standing once that bet matches (past flat)"
"77^trading/runner/HedgeClose.cpp^    sight.matched = HedgedSelection(runner, paired, Extent::Matched, duty.setup().side, &duty).matched;^    sight.matched = HedgedSelection(runner, nullptr, Extent::Matched, duty.setup().side, &duty).matched;^a paired hedge blind to the paired runner's matches in its past-flat cut (its live bet stands past the pair's flat)"
"78^trading/close/CloseBook.cpp^    if (const auto filed = cancels.find(selection); filed != cancels.end() && filed->second.count(betId))^    if (false)^a stop's bet cancelled by a close's own cancel (cut past flat, or taken over by a hedge) read as the trader's cancel, ending the stop"
"79^trading/runner/BetfairRunnerAutomation.cpp^        if (stopStage(*parent) == StopStage::Armed) fireStopLocked(*parent, told);^        if (stopStage(*parent) == StopStage::Armed) (void)0;^a stop a hedge holds, whose trigger the last trade passed, not begun before the trader's cancel that covers it (given back, it lays what the trader cancelled)"
"80^trading/close/Close.cpp^    if (event.reference == lastReference_ && !lastReference_.empty() && !lastFailed_) {^    if (!lastReference_.empty() && !lastFailed_) {^a close that takes another bet's refusal (another close's, or its own earlier one's) for its last bet's: it waits for funds, or for a login, with its own bet live"
"90^trading/runner/BetfairRunnerDuty.cpp^        if (action.kind != ledger::CloseAction::Kind::Joined) continue;^        if (action.kind == ledger::CloseAction::Kind::Joined) logRed(action.category, action.text); continue;^the stops of a closed market each saying so in an entry of its own, not one entry naming them all"
"91^trading/close/Close.cpp^    if (moves_ > 0 || over.empty()) return;^    if (over.empty()) return;^a hedge kept for its bets cancelling them while the trader re-prices a bet of the selection (the move's new bet is not filed yet)"
"92^trading/close/Close.cpp^        kept_ = false;  // let go^        (void)0;  // let go^a hedge kept for its bets that a closed market does not let go (it stays kept, and cuts in the closed market)"
"93^trading/close/CloseHedgePass.cpp^    if (moves_ > 0) return HedgePassDue::None;^    (void)0;^a hedge whose pass runs while the trader re-prices a bet of the selection"
"94^trading/book/BetfairMarketBookOrders.cpp^        if (isImage) runner->orderImageAppliedLocked();^        if (isImage && ordersSeen) runner->orderImageAppliedLocked();^a login's order image that leaves out a runner with no bets leaving it waiting for that image (a resumed hedge on it never plans)"
"95^trading/ledger/BetfairLedgerPlaceOrders.cpp^        batch.forEachHeld([](QLNOrder& order) { order.betErrorCode(\"NO_SESSION\"); });^        (void)0;^a close's bet not sent for want of a session read as refused for funds (it retries each second and never says it waits for the login)"
"96^trading/close/Close.cpp^        if (!acting()) return;  // an armed stop fires later, and finds no session then^        if (!acting() || hedge()) return;^a hedge deaf to the session's end (the keep-alive's, or a refused cancel's): it says nothing, logout does not name it, and the login does not plan it again from its image"
"97^trading/runner/BetfairRunnerExposure.cpp^    return order.sentUnder(countedAccount());^    return true;^another account's bets counted in the session's position (its hedge sized from them)"
"98^trading/runner/BetfairRunnerExposure.cpp^    return runner.matchesAccount.empty() || countedAccount().empty() || runner.matchesAccount == countedAccount();^    return true;^another account's stream's matched totals counted in the session's position"
"99^trading/runner/BetfairRunnerClosePass.cpp^            input.terms, close.ownSession(account.countedAccount())^            input.terms, true^a close of another account judged flat by the session's position (ended while it waits for its login)"
"100^trading/close/CloseHedgeTakeover.cpp^        if (!bet.counts || (!pending && !bet.original)) {^        if (!pending && !bet.original) {^another account's hedge taking over the first account's bets (counted hedged, their stops ended)"
"101^trading/close/Close.cpp^    if (!ownSession(event.account)) return false;^    (void)0;^a trader's cancel asked under another account's session ending the first account's fired stop (its lay left live, never laid again)"
"102^trading/runner/RunnerLiveBets.cpp^        if (!entry || !account.counts(*entry)) continue;^        if (!entry) continue;^a cancel by side, price or a hedge under another account's session sending the first account's live bets"
"103^trading/ledger/BetfairLedgerCancel.cpp^                ours = order->sentUnder(account);^                ours = true;^the trader's cancel of bet ids under another account's session sending the first account's bets"
"104^trading/runner/BetfairRunnerAutomation.cpp^        if (order->isActive() && account.counts(*order)) order->isActive(false);^        if (order->isActive()) order->isActive(false);^a market-wide cancel under another account's session marking the first account's bets cancelled (their tools dead)"
"105^trading/ledger/BetfairLedgerCancel.cpp^    asked.account = seam.getAccountId();^    (void)0;^a trader's cancel that does not say whose session asked it (it covers every account's closes)"
"106^trading/runner/RunnerLiveBets.cpp^        if (!sent || !sent->isActive() || sent->openCents() <= 0 || !account.counts(*sent)) continue;^        if (!sent || !sent->isActive() || sent->openCents() <= 0) continue;^a cancel by side under another account's session sending the first account's acknowledged bet not yet reported"
"107^trading/close/CloseHedgeReport.cpp^    if (hedgeBet && !afresh_ && !cancelledByHedge && !bet.moved && bet.cancelledCents > cancelledBefore)^    if (hedgeBet && !cancelledByHedge && !bet.moved && bet.cancelledCents > cancelledBefore)^a hedge logged in again reading the login image's report of an earlier hedge bet cancelled as the trader's cancel (it ends, the position left open)"
"108^trading/runner/BetfairRunnerStops.cpp^        setup.account = original.account().empty() ? runner_detail::sessionAccount(false) : original.account();^        setup.account = runner_detail::sessionAccount(false);^a stop turned on again under another account's session filed as that account's (ended flat there, never laid at its own login)"
"109^trading/runner/BetfairRunnerAutomation.cpp^        if (original && original->sentUnder(cover.account) &&^        if (original &&^a trader's cancel under another account's session firing the first account's stop its hedge holds (no longer held)"
"110^trading/ledger/BetfairLedgerReprice.cpp^            if (copy && !copy->betId.empty() && !copy->hasNothingOpen() && account.counts(*copy))^            if (copy && !copy->betId.empty() && !copy->hasNothingOpen())^a market-wide cancel under another account's session noting the first account's live bets as the trader's cancel (their later move not placed)"
"111^trading/runner/BetfairRunnerJson.cpp^        if (BetfairRunner::rowGone(order, rowsShownFromMs) || !account.counts(order)) return;^        if (BetfairRunner::rowGone(order, rowsShownFromMs)) return;^the page listing another account's bets under a session while its figures are the session's"
"112^trading/close/Close.cpp^                    \": none is placed from now on, so its stop loss no longer closes the position. A stop-loss \"^                    \" (those placed and those to come), so its stop loss no longer closes the position. A stop-loss \"^a stop ended by the trader's cancel saying the cancel covered its bets placed while one it could not reach stays live"
"113^trading/ledger/BetfairLedgerParkedBets.cpp^        if (order) split[order->account().empty() ? owner : order->account()].first.push_back(order);^        if (order) split[owner].first.push_back(order);^a logout parking another account's bets and closes on a runner for the first account's login (the other's login never adopts them)"
"114^trading/ledger/BetfairLedgerCancel.cpp^            ours = order->sentUnder(account);^            ours = true;^a cancel asked under one account's session sent under another's for the first account's bet"
"115^trading/close/CloseBook.cpp^            if (close.hedge() && close.setup().selection == selection && close.ownSession(account) &&^            if (close.hedge() && close.setup().selection == selection &&^a new hedge of another account ending the first account's hedge that waits for its login (that login lays nothing)"
"116^trading/runner/BetfairRunnerHedgePass.cpp^    const auto found = closeBook->hedgeFor(selection, sight.account, true);^    const auto found = closeBook->hedgeFor(selection, \"\", true);^the hedge pass taking the selection's first hedge, another account's, so the session's own hedge never places"
"117^trading/ledger/BetfairLedgerParkedBets.cpp^                if (hedge.open()) hedges.push_back(hedge);  // each account's^                if (hedge.open() && hedges.empty()) hedges.push_back(hedge);  // each account's^a logout parking only the first account's hedge of a selection (another account's hedge is lost)"
"118^trading/ledger/BetfairLedgerPlaceOrders.cpp^        if (!order.sentUnder(account) && askedUnder.empty()) askedUnder = order.account();^        if (!order.sentUnder(order.account()) && askedUnder.empty()) askedUnder = order.account();^a bet asked under one account's session that waited sent under another account's session"
"119^trading/runner/BetfairRunnerAutomation.cpp^        if (parent != toolMap.end() && parent->second) order->account(parent->second->account());^        (void)0;^a take-profit that waited sent under another account's session than its bet's"
)

build() {
    cmake --build "$scratch/build" -j"$jobs" "$@" >"$scratch/build.log" 2>&1
}

echo "configuring a scratch build in $scratch"
cmake -S "$scratch" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
    -DQLN_BENCH=OFF >"$scratch/configure.log" 2>&1
build || { tail -20 "$scratch/build.log"; exit 2; }
tests=$scratch/build/tests
# A fault's seeds stop at the first that breaks a rule (it caught the fault);
# a run that hangs is stopped after 20 minutes and counts as failing too.
seeds() {
    timeout 1200 "$tests/integration_tests" --gtest_filter='*Seeds/BetfairOrderScenarios*' --gtest_fail_fast \
        >"$scratch/run.log" 2>&1
}
# The order road's other tests: the runner, the client's order calls, the fake exchange's order suites
# (those across logouts and other accounts' logins too).
others() {
    (cd "$scratch/build" && ctest -j"$jobs" --timeout 300 -R 'Order|Hedge|Cancel|Runner|Bet|Stop|Tick|Fill|Cents|Exposure|Image|Close|Logout' \
        -E 'Seeds/BetfairOrderScenarios' >"$scratch/others.log" 2>&1)
}
seeds || { echo "the CI seeds fail without a fault:"; grep -E 'RULE|seed [0-9]+ ' "$scratch/run.log" | head; exit 2; }

wanted=" $* "
missed=0
caught=0
for entry in "${faults[@]}"; do
    IFS='^' read -r number file before after what <<<"$entry"
    [[ $# -eq 0 || $wanted == *" $number "* ]] || continue
    path=$scratch/$file
    if ! grep -qF -- "$before" "$path"; then
        echo "fault $number ($what): its text is no longer in $file" >&2
        exit 2
    fi
    cp "$path" "$path.orig"
    BEFORE=$before AFTER=$after python3 -c '
import os, sys
path = sys.argv[1]
text = open(path).read()
open(path, "w").write(text.replace(os.environ["BEFORE"], os.environ["AFTER"], 1))' "$path"
    if ! build; then
        result="does not build"
    elif ! seeds; then
        named=$(grep -oE '^seed [0-9]+' "$scratch/run.log" | sed 's/seed / /' | tr -d '\n')
        result="caught by the seeds:${named:- none finished in 20 minutes}"
        caught=$((caught + 1))
    elif ! others; then
        result="caught by: $(grep -oE '[0-9]+ - [^ ]+ \(Failed\)' "$scratch/others.log" | head -3 | awk '{print $3}' | tr '\n' ' ')"
        caught=$((caught + 1))
    else
        result="MISSED"
        missed=$((missed + 1))
    fi
    printf '%3s  %-62s %s\n' "$number" "$what" "$result"
    # Restored with a fresh time stamp, so that the build redoes what the fault touched.
    mv "$path.orig" "$path"
    touch "$path"
done
build >/dev/null || true
echo "caught $caught, missed $missed"
[[ $missed -eq 0 ]]
