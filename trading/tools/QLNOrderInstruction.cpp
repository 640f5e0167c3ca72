// The tool order as text for the exchange and for the user: the place
// instruction of a placeOrders call, the user message for an instruction
// error code, and the message log's one-line description.
#include <cstring>

#include "foundation/vornMoney.h"
#include "foundation/vornPrices.h"
#include "foundation/vornText.h"
#include "trading/tools/QLNOrder.h"
#include "trading/tools/QLNToolRecordText.h"

namespace {

using qln_tools::quoted;

// Gives the amount as the quoted JSON number text the place instruction uses for the stake, the
// liabilities and the minimum fill size.
std::string twoDecimals(double amount) {
    return quoted(AsDecimal(amount, true, -1, false));
}

// One row of the table below: an exchange instruction error code and the user message shown for
// it.
struct ErrorMessage {
    const char* code;
    const char* message;
};

// betErrorMessage scans this table from the top and uses the first code that equals the report's
// code exactly. A code missing from it falls through to kUnknownError.
const ErrorMessage kErrorMessages[] = {
    {"INVALID_BET_SIZE", "Bet size is invalid for your currency or your regulator,"},
    {"INVALID_RUNNER", "Runner does not exist, includes vacant traps in greyhound racing."},
    {"BET_TAKEN_OR_LAPSED",
     "Bet cannot be cancelled or modified as it has already been taken or has been cancelled/lapsed. "
     "Includes "
     "attempts to cancel/modify market on close BSP bets and cancelling limit on close BSP bets. The error "
     "may "
     "be returned on placeOrders request if for example a bet is placed at the point when a market admin "
     "event "
     "takes place (i.e. market is turned in-play)."},
    {"BET_IN_PROGRESS", "No result was received from the matcher in a timeout configured for the system."},
    {"RUNNER_REMOVED", "Runner has been removed from the event."},
    {"MARKET_NOT_OPEN_FOR_BETTING", "Attempt to edit a bet on a market that has closed."},
    {"LOSS_LIMIT_EXCEEDED", "The action has caused the account to exceed the self imposed loss limit."},
    {"MARKET_NOT_OPEN_FOR_BSP_BETTING",
     "Market now closed to bsp betting. Turned in-play or has been reconciled."},
    {"INVALID_PRICE_EDIT",
     "Attempt to edit down the price of a bsp limit on close lay bet, or edit up the price of a limit on "
     "close "
     "back bet."},
    {"INVALID_ODDS", "Odds not on price ladder - either edit or placement."},
    {"INSUFFICIENT_FUNDS",
     "Insufficient funds available to cover the bet action. Either the exposure limit or available to bet "
     "limit "
     "would be exceeded."},
    {"INVALID_PERSISTENCE_TYPE",
     "Invalid persistence type for this market, e.g. KEEP for a non in-play market."},
    {"ERROR_IN_MATCHER", "A problem with the matcher prevented this action completing successfully."},
    {"INVALID_BACK_LAY_COMBINATION",
     "The order contains a back and a lay for the same runner at overlapping prices. This would guarantee a "
     "self "
     "match. This also applies to BSP limit on close bets."},
    {"ERROR_IN_ORDER", "The action failed because the parent order failed."},
    {"INVALID_BID_TYPE", "Bid type is mandatory."},
    {"INVALID_BET_ID", "Bet for id supplied has not been found."},
    {"CANCELLED_NOT_PLACED", "Bet cancelled but replacement bet was not placed."},
    {"RELATED_ACTION_FAILED",
     "Action failed due to the failure of a action on which this action is dependent."},
    {"NO_ACTION_REQUIRED",
     "The action does not result in any state change. eg changing a persistence to it's current value."},
    {"TIME_IN_FORCE_CONFLICT",
     "You may only specify a time in force on either the place request OR on individual limit order "
     "instructions (not both), since the implied behaviors are incompatible."},
    {"UNEXPECTED_PERSISTENCE_TYPE",
     "You have specified a persistence type for a FILL_OR_KILL order, which is nonsensical because no "
     "umatched "
     "portion can remain after the order has been placed."},
    {"INVALID_ORDER_TYPE",
     "You have specified a time in force of FILL_OR_KILL, but have included a non-LIMIT order type."},
    {"UNEXPECTED_MIN_FILL_SIZE",
     "You have specified a minFillSize on a limit order, where the limit order's time in force is not "
     "FILL_OR_KILL. Using minFillSize is not supported where the time in force of the request (as opposed to "
     "an "
     "order) is FILL_OR_KILL."},
    {"INVALID_CUSTOMER_ORDER_REF", "The supplied customer order reference is too long."},
    {"INVALID_MIN_FILL_SIZE",
     "The minFillSize must be greater than zero and less than or equal to the order's size. The minFillSize "
     "cannot be less than the minimum bet size for your currency."},
    {"BET_LAPSED_PRICE_IMPROVEMENT_TOO_LARGE",
     "Your bet is lapsed. There is better odds than requested available in the market, but your preferences "
     "don't allow the system to match your bet against better odds. Change your betting preferences to "
     "accept "
     "better odds if you don't want to receive this error."},
};

// The message for a failure report whose code is not in the table, an empty code included.
const char* const kUnknownError =
    "An error has occured while placing the bet but Betfair has not indicated the nature of the error.";

}  // namespace

// Every instruction carries the order type, selection, side and both references. The selection
// comes from the tool order's selectionId_, not from the exchange order. The body then depends on
// the order type, and any type other than the three below gets no body at all.
std::string QLNOrder::asPlaceOrderJson(bool persistenceAllowed) {
    BetfairOrder& order = exchangeOrder_;
    // The change is written into the owned exchange order, so it lasts. A later call with true
    // still sends "LAPSE", and the pages' delta and the description then see it too.
    if (!persistenceAllowed) order.persistenceType = "LAPSE";
    std::string out = "{ \"orderType\": " + quoted(order.orderType);
    out += ", \"selectionId\": " + quoted(selectionId_);
    // The side is upper-cased only here. asBetDescription shows it as stored.
    out += ", \"side\": " + quoted(ToUpper(order.side));
    out += ", \"customerOrderRef\": " + quoted(referenceOrder_);
    out += ", \"customerStrategyRef\": " + quoted(referenceStrategy_);
    // For a limit order, size, price and persistence go inside limitOrder. The time in force is
    // added only for the exchange's own fill-or-kill.
    if (order.orderType == "LIMIT") {
        out += ", \"limitOrder\": { \"size\": " + twoDecimals(order.size);
        out += ", \"price\": " + quoted(AsLtp(order.price));
        if (isTrueFillOrKill_) {
            out += ", \"timeInForce\": \"FILL_OR_KILL\"";
            // Only a positive minimum is sent. useExchangeFillOrKill leaves 0.01 for a record of 0
            // seconds and 0 for negative seconds, so the latter sends no minFillSize.
            if (trueFillOrKillMinSize_ > 0)
                out += ", \"minFillSize\": " + twoDecimals(trueFillOrKillMinSize_);
        }
        out += ", \"persistenceType\": " + quoted(order.persistenceType) + " }";
    } else if (order.orderType == "MARKET_ON_CLOSE") {
        // A market-on-close order sends only its liability, taken from bspLiability; no price is
        // sent.
        out += ", \"marketOnCloseOrder\": { \"liability\": " + twoDecimals(order.bspLiability) + " }";
    } else if (order.orderType == "LIMIT_ON_CLOSE") {
        // A limit-on-close order sends both a price and the bspLiability as its liability.
        out += ", \"limitOnCloseOrder\": { \"price\": " + quoted(AsLtp(order.price));
        out += ", \"liability\": " + twoDecimals(order.bspLiability) + " }";
    }
    // This closes the instruction object that was opened at the start; the order-type bodies above
    // close their own inner objects.
    out += "}";
    return out;
}

// The status test is exact and case-sensitive, so "SUCCESS", "failure" or an empty status all give
// the empty text, whatever the error code holds.
std::string QLNOrder::betErrorMessage() const {
    if (betOrderStatus_ != "FAILURE") return std::string();
    for (const ErrorMessage& entry : kErrorMessages)
        if (betErrorCode_ == entry.code) return entry.message;
    return kUnknownError;
}

// The side is shown as stored, the stake as money and the price in ladder form. `place` wins over
// the selection id, and with neither set no location is written.
std::string QLNOrder::asBetDescription(const std::string& place) const {
    const BetfairOrder& order = exchangeOrder_;
    std::string out = order.side;
    out += " " + AsBetMoney(order.size);
    out += " @ " + AsLtp(order.price);
    if (!place.empty())
        out += " on " + place;
    else if (!selectionId_.empty())
        out += " on selection " + selectionId_;
    // A bet not placed yet has no bet id to show.
    if (!betId_.empty()) out += " BetID: " + betId_;
    // What the bet is to the trader, not the strategy reference it carries.
    const std::string strategy = ToLower(referenceStrategy_);
    // A follow-up is a bet with an original id that is not its own. For example, betId "8" with
    // originalBetId "7" gives "(the take-profit of bet 7)". A bet not yet placed (empty betId)
    // with original "7" also counts as a follow-up.
    const bool followUp = !originalBetId_.empty() && originalBetId_ != betId_;
    // The reference is compared lower-cased, so "Tick Offset" matches too. Any other strategy adds
    // no suffix.
    if (strategy == "tick offset")
        out += followUp ? " (the take-profit of bet " + originalBetId_ + ")" : " (a take-profit)";
    else if (strategy == "stop loss")
        out += followUp ? " (the stop loss of bet " + originalBetId_ + ")" : " (a stop loss)";
    else if (strategy == "stop entry")
        out += " (a stop entry)";
    // Stop-entry bets never name an original bet, even when they carry one.
    return out;
}
