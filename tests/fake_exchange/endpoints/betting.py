"""The exchange's betting interface (/exchange/betting/rest/v1.0/): a market's
book (listMarketBook, used for its delay status) and the customer's current
orders (listCurrentOrders: the account's recorded orders and the bets placed
through orders.py, filtered by "customerOrderRefs", "betIds" and "marketIds").
Every call needs a valid application key and a live session
(exchange_accounts.authorise); bodies are JSON, replies JSON in the exchange's
shapes."""

from endpoints import exchange_accounts as accounts
from endpoints import orders as placed_orders

PREFIX = "/exchange/betting/rest/v1.0/"

# Markets whose data the fake reports as delayed, with their bet delay.
DELAYED = {"1.234": 5, "1.125875153": 1}


def _routes(name):
    return accounts.rest_operation(PREFIX, name)


def _book(market_id):
    return {
        "marketId": market_id, "isMarketDataDelayed": market_id in DELAYED, "status": "OPEN",
        "betDelay": DELAYED.get(market_id, 0), "bspReconciled": False, "complete": True, "inplay": False,
        "numberOfWinners": 1, "numberOfRunners": 0, "numberOfActiveRunners": 0,
        "totalMatched": 0.0, "totalAvailable": 0.0, "crossMatching": True, "runnersVoidable": False,
        "version": 1, "runners": [],
    }


@_routes("listMarketBook")
def list_market_book(request):
    _, body, refusal = accounts.rest_call(request, "betting")
    if refusal:
        return refusal
    ids = body.get("marketIds")
    if not isinstance(ids, list) or not ids or not all(isinstance(i, str) and accounts.MARKET_ID.match(i) for i in ids):
        return accounts.api_error("betting", "INVALID_INPUT_DATA")
    return accounts.reply(request, [_book(i) for i in ids])


@_routes("listCurrentOrders")
def list_current_orders(request):
    account, body, refusal = accounts.rest_call(request, "betting")
    if refusal:
        return refusal
    if body.get("orderProjection", "ALL") not in ("ALL", "EXECUTABLE", "EXECUTION_COMPLETE"):
        return accounts.api_error("betting", "INVALID_INPUT_DATA")
    refs, bet_ids, market_ids = (body.get(key) for key in ("customerOrderRefs", "betIds", "marketIds"))
    if any(value is not None and not isinstance(value, list) for value in (refs, bet_ids, market_ids)):
        return accounts.api_error("betting", "INVALID_INPUT_DATA")
    # The account's recorded orders, then the bets placed through orders.py.
    orders = [o for o in account.get("orders", [])
              if not refs and (not bet_ids or o["betId"] in bet_ids)
              and (not market_ids or o["marketId"] in market_ids)]
    user = accounts.session(request.header("X-Authentication"))["user"]
    orders += placed_orders.current_orders(user, refs, bet_ids, market_ids)
    if body.get("orderProjection", "ALL") != "ALL":
        orders = [o for o in orders if o["status"] == body["orderProjection"]]
    return accounts.reply(request, {"currentOrders": orders, "moreAvailable": False})
