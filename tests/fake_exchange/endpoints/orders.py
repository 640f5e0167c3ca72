"""The exchange's order operations on the betting interface
(/exchange/betting/rest/v1.0/): placeOrders, cancelOrders, updateOrders and
replaceOrders, over one order book per account.

What the fake does as the exchange documents it:
  - every call needs a valid application key and a live session
    (exchange_accounts.authorise); a body that is not a JSON object, a market id
    that is not digits "." digits, a missing or over-long placeOrders
    instruction list, or a "customerRef" longer than 32 characters is refused
    with HTTP 400 and INVALID_INPUT_DATA;
  - placeOrders de-duplicates on "customerRef": a request whose customerRef the
    account already used within the last 60 seconds places nothing and is
    answered with status FAILURE and errorCode DUPLICATE_TRANSACTION;
  - placeOrders is all or nothing: when an instruction is invalid (price off the
    ladder INVALID_ODDS, size not above 0 INVALID_BET_SIZE, unknown persistence
    INVALID_PERSISTENCE_TYPE, minFillSize without FILL_OR_KILL
    UNEXPECTED_MIN_FILL_SIZE, minFillSize above the size INVALID_MIN_FILL_SIZE,
    customerOrderRef over 32 characters INVALID_CUSTOMER_ORDER_REF) no bet is
    placed, that instruction reports its code, the others ERROR_IN_ORDER, and
    the whole request FAILURE with BET_ACTION_ERROR;
  - bets rest unmatched (a test matches them with /_fake/orders/match); a
    FILL_OR_KILL bet finds nothing to match and lapses at once;
  - cancelOrders with more than 60 instructions cancels nothing and is answered
    with status FAILURE and errorCode TOO_MANY_INSTRUCTIONS;
  - cancelOrders without instructions (absent, null or an empty list) cancels
    every unmatched bet of the account on the market; a listed bet that is
    unknown, of another market or no longer executable fails with
    BET_TAKEN_OR_LAPSED; the request is SUCCESS when every instruction
    succeeded, FAILURE with BET_ACTION_ERROR when none did, else
    PROCESSED_WITH_ERRORS;
  - updateOrders changes the persistence type of executable bets (the same type
    again: NO_ACTION_REQUIRED); replaceOrders cancels a bet and places its
    remainder at the new price.

Test controls (any listener; JSON bodies):
  POST /_fake/orders/reset   forgets every bet, customerRef and fault
  POST /_fake/orders/fault   {"operation": "placeOrders", "action": "drop" |
                            "reset" | "silent", "delay_ms": N, "hold": true,
                            "times": N}: the next N calls of that operation are
                            carried out first and then answered late (after
                            delay_ms, or once released when held) or not at all
                            (a reply lost after the exchange acted on the request);
                            with "status": N and/or "page": TEXT the reply is
                            a front end's page (an HTML body) of that status;
                            for placeOrders, "placed": false stands for a
                            request lost before the exchange (nothing placed)
                            and "outcome": "TIMEOUT" for the exchange's own
                            time-out (bets placed, reported TIMEOUT, no bet ids);
                            "action": "lose" instead closes the connection
                            unanswered before anything is done (a request a
                            front end read and dropped)
  POST /_fake/orders/release lets every held reply go (a held reply waits at most
                            30 seconds)
  POST /_fake/orders/match   {"betId": "...", "size": N}: matches N of the bet (the
                            order streams that follow the book report it, with the
                            runner's matched backs and lays)
  GET  /_fake/orders/book    {"bets": [every bet, in placement order]}
  POST /_fake/orders/window  {"seconds": N}: the customerRef de-duplication
                            window (60 until the next reset), so a test can
                            stand for a repeat that comes after it
"""

import itertools
import threading
import time
from datetime import datetime, timezone

import stream_server
from endpoints import route
from endpoints import exchange_accounts as accounts

PREFIX = "/exchange/betting/rest/v1.0/"
MAX_PLACE_INSTRUCTIONS = 200
MAX_CANCEL_INSTRUCTIONS = 60
MAX_REF = 32
DEDUP_SECONDS = 60.0

# (upper bound of the band, tick size) of the exchange's price ladder.
_LADDER = [(2.0, 0.01), (3.0, 0.02), (4.0, 0.05), (6.0, 0.1), (10.0, 0.2), (20.0, 0.5), (30.0, 1.0),
           (50.0, 2.0), (100.0, 5.0), (1000.0, 10.0)]

_lock = threading.Lock()
_bets = []                # every bet, in placement order (dicts, see _new_bet)
_by_id = {}               # bet id -> bet
_refs = {}                # (user, customerRef) -> monotonic time of first use
_faults = []              # pending faults, in order added
_window = [DEDUP_SECONDS]  # the de-duplication window in use
_holds = []               # the gates of held replies, opened by /_fake/orders/release
_ids = itertools.count(400000000001)


def _on_ladder(price):
    if not isinstance(price, float) or price != price or price < 1.01 or price > 1000.0:
        return False
    low = 1.0
    for high, tick in _LADDER:
        if price <= high + 1e-9:
            steps = (price - low) / tick
            return abs(steps - round(steps)) < 1e-6
        low = high
    return False


def _number(value):
    """A JSON number or a numeric text as a float; None for anything else."""
    if isinstance(value, bool):
        return None
    if isinstance(value, (int, float)):
        return float(value)
    if isinstance(value, str):
        try:
            return float(value)
        except ValueError:
            return None
    return None


def _now_text():
    return datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.000Z")


def _routes(name):
    """Registers an operation; a pending "lose" fault of it drops the call unread."""
    register = accounts.rest_operation(PREFIX, name)

    def wrap(handler):
        def operation(request):
            if _take_lost(name):
                return {"action": "drop"}
            return handler(request)
        register(operation)
        return handler
    return wrap


def _take_lost(operation):
    with _lock:
        for fault in _faults:
            if fault.get("operation") == operation and fault.get("action") == "lose":
                fault["times"] = int(fault.get("times", 1)) - 1
                if fault["times"] <= 0:
                    _faults.remove(fault)
                return True
    return False


def _call(request):
    """(user, body, None) for an authorised call with a JSON object body whose
    market id is well formed, else (None, None, refusal)."""
    _, body, refusal = accounts.rest_call(request, "betting")
    if refusal:
        return None, None, refusal
    if not isinstance(body.get("marketId"), str) or not accounts.MARKET_ID.match(body["marketId"]):
        return None, None, accounts.api_error("betting", "INVALID_INPUT_DATA")
    ref = body.get("customerRef")
    if ref is not None and (not isinstance(ref, str) or len(ref) > MAX_REF):
        return None, None, accounts.api_error("betting", "INVALID_INPUT_DATA")
    user = accounts.session(request.header("X-Authentication"))["user"]
    return user, body, None


def _take_fault(operation):
    """The first pending fault of the operation (counted as used), or None."""
    with _lock:
        for fault in _faults:
            if fault.get("operation") != operation or fault.get("action") == "lose":
                continue
            fault["times"] = int(fault.get("times", 1)) - 1
            if fault["times"] <= 0:
                _faults.remove(fault)
            return fault
    return None


def _answer(request, operation, value, fault=False):
    """The JSON reply, with the operation's first pending fault (or `fault`,
    when the caller took it already) applied: a late, held or missing reply, or
    a page of a front end (status and text) in place of the exchange's reply."""
    script = accounts.reply(request, value)
    if fault is False:
        fault = _take_fault(operation)
    if fault:
        for key in ("action", "delay_ms", "status"):
            if key in fault:
                script[key] = fault[key]
        if fault.get("hold"):
            gate = threading.Event()
            with _lock:
                _holds.append(gate)
            script["wait_for"] = gate
        if "page" in fault:
            script.pop("json", None)
            script.pop("gzip", None)
            script["body"] = fault["page"]
            script["content_type"] = "text/html"
    return script


def _report(status, market_id, customer_ref, reports, error_code=None):
    report = {"status": status, "marketId": market_id}
    if customer_ref is not None:
        report["customerRef"] = customer_ref
    if error_code:
        report["errorCode"] = error_code
    if reports is not None:
        report["instructionReports"] = reports
    return report


def _overall(reports):
    failed = sum(1 for r in reports if r["status"] != "SUCCESS")
    if failed == 0:
        return "SUCCESS", None
    if failed == len(reports):
        return "FAILURE", "BET_ACTION_ERROR"
    return "PROCESSED_WITH_ERRORS", None


# ---- placeOrders ------------------------------------------------------------------

def _check_instruction(item):
    """(normalised instruction, error code or None, or "INPUT" for a malformed one)."""
    if not isinstance(item, dict):
        return None, "INPUT"
    order_type = item.get("orderType")
    side = item.get("side")
    selection = _number(item.get("selectionId"))
    if order_type not in ("LIMIT", "LIMIT_ON_CLOSE", "MARKET_ON_CLOSE") or side not in ("BACK", "LAY") \
            or selection is None or selection != int(selection):
        return None, "INPUT"
    echo = {"selectionId": int(selection), "handicap": _number(item.get("handicap")) or 0.0,
            "orderType": order_type, "side": side}
    ref = item.get("customerOrderRef")
    if ref is not None:
        if not isinstance(ref, str):
            return None, "INPUT"
        echo["customerOrderRef"] = ref
        if len(ref) > MAX_REF:
            return echo, "INVALID_CUSTOMER_ORDER_REF"
    if order_type == "LIMIT":
        limit = item.get("limitOrder")
        if not isinstance(limit, dict):
            return None, "INPUT"
        size = _number(limit.get("size"))
        price = _number(limit.get("price"))
        if size is None or price is None:
            return None, "INPUT"
        echo_limit = {"size": size, "price": price}
        time_in_force = limit.get("timeInForce")
        persistence = limit.get("persistenceType")
        if time_in_force is not None:
            if time_in_force != "FILL_OR_KILL":
                return None, "INPUT"
            echo_limit["timeInForce"] = time_in_force
        elif persistence is not None:
            echo_limit["persistenceType"] = persistence
        min_fill = limit.get("minFillSize")
        echo["limitOrder"] = echo_limit
        if not _on_ladder(price):
            return echo, "INVALID_ODDS"
        if not size > 0:
            return echo, "INVALID_BET_SIZE"
        # A time in force takes precedence over the persistence type, which is then ignored.
        if time_in_force is None and persistence not in ("LAPSE", "PERSIST", "MARKET_ON_CLOSE"):
            return echo, "INVALID_PERSISTENCE_TYPE"
        if min_fill is not None:
            min_fill = _number(min_fill)
            if time_in_force != "FILL_OR_KILL":
                return echo, "UNEXPECTED_MIN_FILL_SIZE"
            if min_fill is None or not 0 < min_fill <= size:
                return echo, "INVALID_MIN_FILL_SIZE"
            echo_limit["minFillSize"] = min_fill
    else:
        key = "limitOnCloseOrder" if order_type == "LIMIT_ON_CLOSE" else "marketOnCloseOrder"
        block = item.get(key)
        if not isinstance(block, dict):
            return None, "INPUT"
        liability = _number(block.get("liability"))
        if liability is None:
            return None, "INPUT"
        echo[key] = {"liability": liability}
        if order_type == "LIMIT_ON_CLOSE":
            price = _number(block.get("price"))
            if price is None:
                return None, "INPUT"
            echo[key]["price"] = price
            if not _on_ladder(price):
                return echo, "INVALID_ODDS"
        if not liability > 0:
            return echo, "INVALID_BET_SIZE"
    return echo, None


def _new_bet(user, market_id, echo, strategy):
    limit = echo.get("limitOrder", {})
    size = limit.get("size", 0.0)
    bet = {"betId": str(next(_ids)), "user": user, "marketId": market_id,
           "selectionId": echo["selectionId"], "side": echo["side"], "orderType": echo["orderType"],
           "price": limit.get("price", echo.get("limitOnCloseOrder", {}).get("price", 0.0)),
           "size": size, "sizeMatched": 0.0, "sizeRemaining": size, "sizeCancelled": 0.0, "sizeLapsed": 0.0,
           "persistenceType": limit.get("persistenceType", "LAPSE"), "status": "EXECUTABLE",
           "customerOrderRef": echo.get("customerOrderRef", ""), "customerStrategyRef": strategy or "",
           "placedDate": _now_text()}
    if limit.get("timeInForce") == "FILL_OR_KILL":
        # Nothing to match in the fake: the whole stake lapses at once.
        bet.update(status="EXECUTION_COMPLETE", sizeRemaining=0.0, sizeLapsed=size)
    return bet


@_routes("placeOrders")
def place_orders(request):
    user, body, refusal = _call(request)
    if refusal:
        return refusal
    instructions = body.get("instructions")
    if not isinstance(instructions, list) or not 0 < len(instructions) <= MAX_PLACE_INSTRUCTIONS:
        return accounts.api_error("betting", "INVALID_INPUT_DATA")
    strategy = body.get("customerStrategyRef")
    if strategy is not None and not isinstance(strategy, str):
        return accounts.api_error("betting", "INVALID_INPUT_DATA")
    checked = [_check_instruction(item) for item in instructions]
    if any(code == "INPUT" for _, code in checked):
        return accounts.api_error("betting", "INVALID_INPUT_DATA")
    market_id = body["marketId"]
    customer_ref = body.get("customerRef")
    fault = _take_fault("placeOrders")
    if fault and not fault.get("placed", True):
        # Lost before the exchange: nothing is placed or remembered.
        return _answer(request, "placeOrders", {}, fault)
    duplicate = False
    changed = []
    with _lock:
        if customer_ref:
            key = (user, customer_ref)
            first = _refs.get(key)
            now = time.monotonic()
            if first is not None and now - first < _window[0]:
                duplicate = True
            else:
                _refs[key] = now
        if duplicate:
            value = _report("FAILURE", market_id, customer_ref, None, "DUPLICATE_TRANSACTION")
        elif any(code for _, code in checked):
            reports = [{"status": "FAILURE", "errorCode": code or "ERROR_IN_ORDER", "instruction": echo}
                       for echo, code in checked]
            value = _report("FAILURE", market_id, customer_ref, reports, "BET_ACTION_ERROR")
        else:
            reports = []
            for echo, _ in checked:
                bet = _new_bet(user, market_id, echo, strategy)
                _bets.append(bet)
                _by_id[bet["betId"]] = bet
                changed.append(dict(bet))
                report = {"status": "SUCCESS", "instruction": echo, "betId": bet["betId"],
                          "placedDate": bet["placedDate"], "averagePriceMatched": 0.0, "sizeMatched": 0.0,
                          "orderStatus": "EXPIRED" if bet["sizeLapsed"] > 0 else "EXECUTABLE"}
                reports.append(report)
            value = _report("SUCCESS", market_id, customer_ref, reports)
            if fault and fault.get("outcome") == "TIMEOUT":
                # The exchange's own time-out: the bets may or may not stand
                # (here they do), and the reply carries no bet id.
                value = _report("TIMEOUT", market_id, customer_ref,
                                [{"status": "TIMEOUT", "instruction": r["instruction"]} for r in reports])
    stream_server.order_changed(changed)
    return _answer(request, "placeOrders", value, fault)


def settle_market(market_id):
    """Settles a market: its bets' unmatched stakes lapse, and they leave the
    current orders for the cleared ones (cleared.py). They stay in the book,
    marked "settled", so tests still see them there."""
    with _lock:
        changed = []
        for bet in _bets:
            if bet["marketId"] != market_id or bet.get("settled"):
                continue
            bet["sizeLapsed"] = round(bet["sizeLapsed"] + bet["sizeRemaining"], 2)
            bet["sizeRemaining"] = 0.0
            bet["status"] = "EXECUTION_COMPLETE"
            bet["settled"] = True
            changed.append(dict(bet))
    stream_server.order_changed(changed)
    return len(changed)


def cleared_bets(user):
    """Copies of the user's bets of settled markets, in placement order."""
    with _lock:
        return [dict(b) for b in _bets if b["user"] == user and b.get("settled")]


def current_orders(user, refs=None, bet_ids=None, market_ids=None):
    """The user's bets as listCurrentOrders summaries, in placement order,
    restricted to the customer order references, bet ids and market ids given;
    settled bets are cleared orders (cleared.py) and are left out."""
    with _lock:
        chosen = [dict(b) for b in _bets if b["user"] == user and not b.get("settled")
                  and (not refs or b["customerOrderRef"] in refs)
                  and (not bet_ids or b["betId"] in bet_ids)
                  and (not market_ids or b["marketId"] in market_ids)]
    summaries = []
    for bet in chosen:
        summary = {key: bet[key] for key in ("betId", "marketId", "selectionId", "side", "status",
                                             "persistenceType", "orderType", "placedDate", "sizeMatched",
                                             "sizeRemaining", "sizeLapsed", "sizeCancelled")}
        summary.update(handicap=0.0, priceSize={"price": bet["price"], "size": bet["size"]}, bspLiability=0.0,
                       averagePriceMatched=bet["price"] if bet["sizeMatched"] > 0 else 0.0, sizeVoided=0.0,
                       regulatorCode="GIBRALTAR REGULATOR")
        if bet["customerOrderRef"]:
            summary["customerOrderRef"] = bet["customerOrderRef"]
        if bet["customerStrategyRef"]:
            summary["customerStrategyRef"] = bet["customerStrategyRef"]
        summaries.append(summary)
    return summaries


# ---- cancelOrders -----------------------------------------------------------------

def _cancel(bet, reduction=None):
    cancelled = bet["sizeRemaining"] if reduction is None else min(reduction, bet["sizeRemaining"])
    bet["sizeRemaining"] = round(bet["sizeRemaining"] - cancelled, 2)
    bet["sizeCancelled"] = round(bet["sizeCancelled"] + cancelled, 2)
    if bet["sizeRemaining"] <= 0:
        bet["status"] = "EXECUTION_COMPLETE"
    return cancelled


def _live(user, market_id, bet_id):
    bet = _by_id.get(bet_id)
    if bet is None or bet["user"] != user or bet["marketId"] != market_id or bet["status"] != "EXECUTABLE":
        return None
    return bet


@_routes("cancelOrders")
def cancel_orders(request):
    user, body, refusal = _call(request)
    if refusal:
        return refusal
    instructions = body.get("instructions")
    if instructions is not None and not isinstance(instructions, list):
        return accounts.api_error("betting", "INVALID_INPUT_DATA")
    market_id = body["marketId"]
    if instructions is not None and len(instructions) > MAX_CANCEL_INSTRUCTIONS:
        # The exchange answers a report that cancels nothing.
        return _answer(request, "cancelOrders",
                       _report("FAILURE", market_id, body.get("customerRef"), [], "TOO_MANY_INSTRUCTIONS"))
    reports = []
    changed = []
    with _lock:
        if not instructions:
            for bet in _bets:
                if bet["user"] == user and bet["marketId"] == market_id and bet["status"] == "EXECUTABLE":
                    size = _cancel(bet)
                    changed.append(dict(bet))
                    reports.append({"status": "SUCCESS", "instruction": {"betId": bet["betId"]},
                                    "sizeCancelled": size, "cancelledDate": _now_text()})
        else:
            for item in instructions:
                if not isinstance(item, dict) or not isinstance(item.get("betId"), str):
                    return accounts.api_error("betting", "INVALID_INPUT_DATA")
            for item in instructions:
                echo = {"betId": item["betId"]}
                reduction = None
                if item.get("sizeReduction") is not None:
                    reduction = _number(item["sizeReduction"])
                    echo["sizeReduction"] = reduction
                bet = _live(user, market_id, item["betId"])
                if bet is None:
                    reports.append({"status": "FAILURE", "errorCode": "BET_TAKEN_OR_LAPSED", "instruction": echo})
                elif reduction is not None and not 0 < reduction <= bet["sizeRemaining"]:
                    reports.append({"status": "FAILURE", "errorCode": "INVALID_BET_SIZE", "instruction": echo})
                else:
                    size = _cancel(bet, reduction)
                    changed.append(dict(bet))
                    reports.append({"status": "SUCCESS", "instruction": echo, "sizeCancelled": size,
                                    "cancelledDate": _now_text()})
    status, code = _overall(reports) if instructions else ("SUCCESS", None)
    stream_server.order_changed(changed)
    return _answer(request, "cancelOrders", _report(status, market_id, body.get("customerRef"), reports, code))


# ---- updateOrders -----------------------------------------------------------------

@_routes("updateOrders")
def update_orders(request):
    user, body, refusal = _call(request)
    if refusal:
        return refusal
    instructions = body.get("instructions")
    if not isinstance(instructions, list) or not instructions or not all(
            isinstance(i, dict) and isinstance(i.get("betId"), str) for i in instructions):
        return accounts.api_error("betting", "INVALID_INPUT_DATA")
    market_id = body["marketId"]
    reports = []
    with _lock:
        for item in instructions:
            wanted = item.get("newPersistenceType")
            echo = {"betId": item["betId"], "newPersistenceType": wanted}
            bet = _live(user, market_id, item["betId"])
            if bet is None:
                reports.append({"status": "FAILURE", "errorCode": "BET_TAKEN_OR_LAPSED", "instruction": echo})
            elif wanted not in ("LAPSE", "PERSIST", "MARKET_ON_CLOSE"):
                reports.append({"status": "FAILURE", "errorCode": "INVALID_PERSISTENCE_TYPE",
                                "instruction": echo})
            elif wanted == bet["persistenceType"]:
                reports.append({"status": "FAILURE", "errorCode": "NO_ACTION_REQUIRED", "instruction": echo})
            else:
                bet["persistenceType"] = wanted
                reports.append({"status": "SUCCESS", "instruction": echo})
    status, code = _overall(reports)
    return _answer(request, "updateOrders", _report(status, market_id, body.get("customerRef"), reports, code))


# ---- replaceOrders ----------------------------------------------------------------

@_routes("replaceOrders")
def replace_orders(request):
    user, body, refusal = _call(request)
    if refusal:
        return refusal
    instructions = body.get("instructions")
    if not isinstance(instructions, list) or not instructions or not all(
            isinstance(i, dict) and isinstance(i.get("betId"), str) and _number(i.get("newPrice")) is not None
            for i in instructions):
        return accounts.api_error("betting", "INVALID_INPUT_DATA")
    market_id = body["marketId"]
    reports = []
    with _lock:
        for item in instructions:
            price = _number(item["newPrice"])
            bet = _live(user, market_id, item["betId"])
            cancel_echo = {"betId": item["betId"]}
            if bet is None or not _on_ladder(price):
                code = "BET_TAKEN_OR_LAPSED" if bet is None else "INVALID_ODDS"
                reports.append({"status": "FAILURE", "errorCode": code,
                                "cancelInstructionReport": {"status": "FAILURE", "errorCode": code,
                                                            "instruction": cancel_echo}})
                continue
            size = _cancel(bet)
            echo = {"selectionId": bet["selectionId"], "orderType": "LIMIT", "side": bet["side"],
                    "limitOrder": {"size": size, "price": price, "persistenceType": bet["persistenceType"]}}
            new_bet = _new_bet(user, market_id, dict(echo, customerOrderRef=bet["customerOrderRef"]),
                               bet["customerStrategyRef"])
            _bets.append(new_bet)
            _by_id[new_bet["betId"]] = new_bet
            reports.append({"status": "SUCCESS",
                            "cancelInstructionReport": {"status": "SUCCESS", "instruction": cancel_echo,
                                                        "sizeCancelled": size, "cancelledDate": _now_text()},
                            "placeInstructionReport": {"status": "SUCCESS", "instruction": echo,
                                                       "betId": new_bet["betId"],
                                                       "placedDate": new_bet["placedDate"],
                                                       "averagePriceMatched": 0.0, "sizeMatched": 0.0}})
    status, code = _overall(reports)
    return _answer(request, "replaceOrders", _report(status, market_id, body.get("customerRef"), reports, code))


# ---- test controls ----------------------------------------------------------------

def _control_body(request):
    body = accounts.json_body(request)
    return body if isinstance(body, dict) else None


@route("/_fake/orders/reset", methods=("POST",))
def reset(request):
    with _lock:
        del _bets[:]
        _by_id.clear()
        _refs.clear()
        del _faults[:]
        _window[0] = DEDUP_SECONDS
    release(request)
    return {"status": 200, "json": {"ok": True}}


@route("/_fake/orders/release", methods=("POST",))
def release(request):
    with _lock:
        gates = _holds[:]
        del _holds[:]
    for gate in gates:
        gate.set()
    return {"status": 200, "json": {"ok": True}}


@route("/_fake/orders/window", methods=("POST",))
def set_window(request):
    body = _control_body(request)
    seconds = _number(body.get("seconds")) if body else None
    if seconds is None or seconds < 0:
        return {"status": 400, "json": {"error": "seconds?"}}
    with _lock:
        _window[0] = seconds
    return {"status": 200, "json": {"ok": True}}


@route("/_fake/orders/fault", methods=("POST",))
def add_fault(request):
    body = _control_body(request)
    if body is None or body.get("operation") not in ("placeOrders", "cancelOrders", "updateOrders",
                                                      "replaceOrders"):
        return {"status": 400, "json": {"error": "operation?"}}
    fault = {"operation": body["operation"], "times": int(body.get("times", 1))}
    if body.get("action") in ("drop", "reset", "silent", "lose"):
        fault["action"] = body["action"]
    if body.get("delay_ms") is not None:
        fault["delay_ms"] = float(body["delay_ms"])
    if body.get("hold") is True:
        fault["hold"] = True
    if body.get("status") is not None:
        fault["status"] = int(body["status"])
    if isinstance(body.get("page"), str):
        fault["page"] = body["page"]
    if body.get("placed") is False:
        fault["placed"] = False
    if body.get("outcome") == "TIMEOUT":
        fault["outcome"] = "TIMEOUT"
    with _lock:
        _faults.append(fault)
    return {"status": 200, "json": {"ok": True}}


@route("/_fake/orders/match", methods=("POST",))
def match(request):
    body = _control_body(request)
    size = _number(body.get("size")) if body else None
    with _lock:
        bet = _by_id.get(body.get("betId")) if body else None
        if bet is None or size is None or bet["status"] != "EXECUTABLE" or not 0 < size <= bet["sizeRemaining"]:
            return {"status": 400, "json": {"error": "no such open bet or size"}}
        bet["sizeMatched"] = round(bet["sizeMatched"] + size, 2)
        bet["sizeRemaining"] = round(bet["sizeRemaining"] - size, 2)
        if bet["sizeRemaining"] <= 0:
            bet["status"] = "EXECUTION_COMPLETE"
        matched = dict(bet)
        selection_bets = [dict(b) for b in _bets if b["user"] == bet["user"] and b["marketId"] == bet["marketId"]
                          and b["selectionId"] == bet["selectionId"]]
    # The order stream reports the match (when it follows the book), as the exchange would.
    stream_server.order_matched(matched, selection_bets)
    return {"status": 200, "json": matched}


def _current_bets(user):
    """Copies of the user's bets not settled, in placement order."""
    with _lock:
        return [dict(b) for b in _bets if b["user"] == user and not b.get("settled")]


stream_server.book_source = _current_bets


@route("/_fake/orders/book")
def book(request):
    with _lock:
        return {"status": 200, "json": {"bets": [dict(b) for b in _bets]}}
