"""Settled markets: listClearedOrders on the betting interface
(/exchange/betting/rest/v1.0/), and the control that settles a market.

A settled market's bets leave listCurrentOrders and are listed only here, each
under the status it settled with: SETTLED when part of it was matched, CANCELLED
when it was cancelled before anything matched, else LAPSED. Their unmatched
stakes lapse at settlement; the book (/_fake/orders/book) keeps them, marked
"settled". "betStatus" is
required (as at the exchange); "customerOrderRefs", "betIds" and "marketIds"
filter.

Test control:
  POST /_fake/orders/settle_market  {"marketId": "1.5"}: settles the market
                                    ({"settled": N}, the bets it moved)
"""

from datetime import datetime, timezone

from endpoints import route
from endpoints import exchange_accounts as accounts
from endpoints import orders

PREFIX = "/exchange/betting/rest/v1.0/"
STATUSES = ("SETTLED", "VOIDED", "LAPSED", "CANCELLED")


def _status(bet):
    if bet["sizeMatched"] > 0:
        return "SETTLED"
    return "CANCELLED" if bet["sizeCancelled"] > 0 else "LAPSED"


def _summary(bet, settled_text):
    summary = {"eventTypeId": "7", "eventId": "1", "marketId": bet["marketId"],
               "selectionId": bet["selectionId"], "handicap": 0.0, "betId": bet["betId"],
               "placedDate": bet["placedDate"], "persistenceType": bet["persistenceType"],
               "orderType": bet["orderType"], "side": bet["side"], "priceRequested": bet["price"],
               "settledDate": settled_text, "betCount": 1, "sizeSettled": bet["sizeMatched"],
               "sizeCancelled": bet["sizeCancelled"] if _status(bet) == "CANCELLED" else bet["sizeLapsed"]}
    if _status(bet) == "SETTLED":
        summary.update(betOutcome="LOST", priceMatched=bet["price"], profit=-bet["sizeMatched"])
    if bet["customerOrderRef"]:
        summary["customerOrderRef"] = bet["customerOrderRef"]
    if bet["customerStrategyRef"]:
        summary["customerStrategyRef"] = bet["customerStrategyRef"]
    return summary


@accounts.rest_operation(PREFIX, "listClearedOrders")
def list_cleared_orders(request):
    _, body, refusal = accounts.rest_call(request, "betting")
    if refusal:
        return refusal
    status = body.get("betStatus")
    refs, bet_ids, market_ids = (body.get(key) for key in ("customerOrderRefs", "betIds", "marketIds"))
    if status not in STATUSES or any(v is not None and not isinstance(v, list) for v in (refs, bet_ids, market_ids)):
        return accounts.api_error("betting", "INVALID_INPUT_DATA")
    user = accounts.session(request.header("X-Authentication"))["user"]
    now = datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.000Z")
    chosen = [_summary(b, now) for b in orders.cleared_bets(user)
              if _status(b) == status and (not refs or b["customerOrderRef"] in refs)
              and (not bet_ids or b["betId"] in bet_ids) and (not market_ids or b["marketId"] in market_ids)]
    return accounts.reply(request, {"clearedOrders": chosen, "moreAvailable": False})


@route("/_fake/orders/settle_market", methods=("POST",))
def settle_market(request):
    body = accounts.json_body(request)
    market_id = body.get("marketId") if isinstance(body, dict) else None
    if not isinstance(market_id, str) or not accounts.MARKET_ID.match(market_id):
        return {"status": 400, "json": {"error": "marketId?"}}
    return {"status": 200, "json": {"settled": orders.settle_market(market_id)}}
