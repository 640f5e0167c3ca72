"""Settlement of a market in the fake's order book (endpoints/orders.py): its
bets leave the current orders and are listed only among the cleared orders, as
the exchange does once a market is settled.

  - listClearedOrders (/exchange/betting/rest/v1.0/): the account's settled
    bets of orders.py (betStatus SETTLED, or none given), filtered by
    "marketIds", "betIds" and "customerOrderRefs"; every other betStatus lists
    nothing;
  - a settled bet's unmatched stake lapses; it keeps its matched stake.

Test control (any listener; JSON body):
  POST /_fake/orders/settle_market {"marketId": "1.5"}: settles that market's
                                   bets; answers {"settled": N}
"""

from endpoints import route
from endpoints import exchange_accounts as accounts
from endpoints import orders

PREFIX = "/exchange/betting/rest/v1.0/"


@route("/_fake/orders/settle_market", methods=("POST",))
def settle_market(request):
    body = accounts.json_body(request)
    market_id = body.get("marketId") if isinstance(body, dict) else None
    if not isinstance(market_id, str) or not accounts.MARKET_ID.match(market_id):
        return {"status": 400, "json": {"error": "marketId?"}}
    changed = []
    with orders._lock:
        for bet in orders._bets:
            if bet["marketId"] != market_id or bet.get("settled"):
                continue
            bet["sizeLapsed"] = round(bet["sizeLapsed"] + bet["sizeRemaining"], 2)
            bet["sizeRemaining"] = 0.0
            bet["status"] = "EXECUTION_COMPLETE"
            bet["settled"] = True
            changed.append(dict(bet))
    orders.stream_server.order_changed(changed)
    return {"status": 200, "json": {"settled": len(changed)}}


def _cleared(bet):
    return {"eventTypeId": "7", "eventId": "1", "marketId": bet["marketId"], "selectionId": bet["selectionId"],
            "handicap": 0.0, "betId": bet["betId"], "placedDate": bet["placedDate"], "persistenceType":
            bet["persistenceType"], "orderType": bet["orderType"], "side": bet["side"],
            "priceRequested": bet["price"], "settledDate": orders._now_text(), "lastMatchedDate": bet["placedDate"],
            "betCount": 1, "priceMatched": bet["price"] if bet["sizeMatched"] > 0 else 0.0,
            "priceReduced": False, "sizeSettled": bet["sizeMatched"], "profit": 0.0,
            "customerOrderRef": bet["customerOrderRef"], "customerStrategyRef": bet["customerStrategyRef"]}


@accounts.rest_operation(PREFIX, "listClearedOrders")
def list_cleared_orders(request):
    _, body, refusal = accounts.rest_call(request, "betting")
    if refusal:
        return refusal
    filters = [body.get(key) for key in ("marketIds", "betIds", "customerOrderRefs")]
    if any(value is not None and not isinstance(value, list) for value in filters):
        return accounts.api_error("betting", "INVALID_INPUT_DATA")
    market_ids, bet_ids, refs = filters
    user = accounts.session(request.header("X-Authentication"))["user"]
    cleared = []
    if body.get("betStatus", "SETTLED") == "SETTLED":
        with orders._lock:
            cleared = [_cleared(b) for b in orders._bets if b["user"] == user and b.get("settled")
                       and (not market_ids or b["marketId"] in market_ids)
                       and (not bet_ids or b["betId"] in bet_ids)
                       and (not refs or b["customerOrderRef"] in refs)]
    return accounts.reply(request, {"clearedOrders": cleared, "moreAvailable": False})
