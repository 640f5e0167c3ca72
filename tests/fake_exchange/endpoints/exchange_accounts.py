"""The fake exchange's customers and sessions, shared by the identity service
(identity.py) and the REST interfaces (account.py, betting.py, orders.py,
catalogue.py, navigation.py), and the checks the exchange makes of every REST
call: its application key and session token, and a JSON object body.

Accounts (user name -> record): a password, an optional one-time code (the
exchange expects it appended to the password), an optional refusal that the
identity service answers with after a correct password, and the data the REST
calls report for the account.

Sessions are the tokens the identity service issued and has not ended; each
remembers its user and application key. A REST call must carry a valid
application key ("X-Application") and a live session ("X-Authentication"),
else it is refused with HTTP 400 and the exchange's exception body, whose
"errorCode" word says why (NO_APP_KEY, INVALID_APP_KEY, NO_SESSION,
INVALID_SESSION_INFORMATION).
"""

import json
import re
import secrets
import threading
import uuid

from endpoints import route

# A market id in the exchange's form: digits "." digits.
MARKET_ID = re.compile(r"^[0-9]+\.[0-9]+$")

# The application keys the fake accepts: the program's built-in key and the
# one integration tests configure through QLN_APP_KEY.
VALID_APP_KEYS = {"Zr8NvQe2PxHc5LmW", "qln-test-app-key"}

_ORDER_A = {
    "betId": "71958694780", "marketId": "1.125875592", "selectionId": 6412775, "handicap": 0.0,
    "priceSize": {"price": 1.22, "size": 2.0}, "bspLiability": 0.0, "side": "LAY",
    "status": "EXECUTION_COMPLETE", "persistenceType": "LAPSE", "orderType": "LIMIT",
    "placedDate": "2016-07-30T16:21:49.000Z", "matchedDate": "2016-07-30T16:21:50.000Z",
    "averagePriceMatched": 1.22, "sizeMatched": 2.0, "sizeRemaining": 0.0, "sizeLapsed": 0.0,
    "sizeCancelled": 0.0, "sizeVoided": 0.0, "regulatorCode": "GIBRALTAR REGULATOR",
    "regulatorAuthCode": "bc000000000000000000",
}
_ORDER_B = dict(_ORDER_A, betId="71958694781", selectionId=6412776, side="BACK", status="EXECUTABLE",
                priceSize={"price": 4.5, "size": 10.0}, sizeMatched=0.0, sizeRemaining=10.0,
                averagePriceMatched=0.0, persistenceType="PERSIST")
_ORDER_C = dict(_ORDER_A, betId="71958694790", marketId="1.125875600", selectionId=99, side="BACK",
                status="EXECUTABLE", priceSize={"price": 2.0, "size": 5.0}, sizeMatched=1.5,
                sizeRemaining=3.5, averagePriceMatched=2.0)

ACCOUNTS = {
    "quillon": {"password": "pa&ss=word 1", "currency": "GBP", "locale": "en_GB", "first": "Quill",
                "last": "Trader", "balance": 1234.5, "exposure": -20.0, "points": 42,
                "orders": [_ORDER_A, _ORDER_B, _ORDER_C]},
    "quillon-eur": {"password": "euro", "currency": "EUR", "locale": "pt_BR", "first": "Eva",
                    "last": "Euro", "balance": 99.0, "exposure": 0.0, "points": 0, "orders": []},
    "quillon-2fa": {"password": "secret", "code": "123456", "currency": "GBP", "locale": "es",
                    "first": "Two", "last": "Factor", "balance": 10.0, "exposure": 0.0, "points": 0,
                    "orders": []},
    # Correct passwords that the identity service still refuses.
    "locked": {"password": "pw", "refusal": ("FAIL", "ACCOUNT_NOW_LOCKED")},
    "suspended": {"password": "pw", "refusal": ("FAIL", "SUSPENDED")},
    "pending": {"password": "pw", "refusal": ("FAIL", "PENDING_AUTH")},
    "restricted": {"password": "pw", "refusal": ("LOGIN_RESTRICTED", "BETTING_RESTRICTED_LOCATION")},
}

_lock = threading.Lock()
_sessions = {}  # token -> {"user": name, "app_key": key}


def open_session(user, app_key):
    token = "fake-" + secrets.token_hex(16)
    with _lock:
        _sessions[token] = {"user": user, "app_key": app_key}
    return token


def session(token):
    with _lock:
        found = _sessions.get(token)
        return dict(found) if found else None


def end_session(token):
    with _lock:
        return _sessions.pop(token, None) is not None


_ended = {}  # token ended by end_all_sessions -> the error word of its REST refusals


def end_all_sessions(word="INVALID_SESSION_INFORMATION"):
    """Ends every session (a test's dropped session); REST calls with one of
    those tokens are refused with `word`. The count ended."""
    with _lock:
        count = len(_sessions)
        for token in _sessions:
            _ended[token] = word
        _sessions.clear()
    return count


def _refusal_word(token):
    with _lock:
        return _ended.get(token, "INVALID_SESSION_INFORMATION")


# Fault strings of the exception bodies, by interface and error word.
_BETTING_FAULTS = {"INVALID_INPUT_DATA": "ANGX-0002", "INVALID_SESSION_INFORMATION": "ANGX-0003",
                   "NO_APP_KEY": "ANGX-0004", "NO_SESSION": "ANGX-0005", "INVALID_APP_KEY": "ANGX-0007"}
_ACCOUNT_FAULTS = {"INVALID_INPUT_DATA": "AANGX-0001", "INVALID_SESSION_INFORMATION": "AANGX-0002",
                   "NO_APP_KEY": "AANGX-0009", "NO_SESSION": "AANGX-0010", "INVALID_APP_KEY": "AANGX-0004"}

_DETAILS = {
    "INVALID_INPUT_DATA": "Invalid input data: please check the format of your request.",
    "INVALID_SESSION_INFORMATION": "The session token hasn't been provided, is invalid or has expired.",
    "NO_APP_KEY": "An application key header ('X-Application') has not been provided in the request.",
    "NO_SESSION": "A session token header ('X-Authentication') has not been provided in the request.",
    "INVALID_APP_KEY": "The application key passed is invalid or is not present.",
}


def api_error(interface, word):
    """The exchange's refusal of a REST call: HTTP 400 with its exception body."""
    account = interface == "account"
    name = "AccountAPINGException" if account else "APINGException"
    faults = _ACCOUNT_FAULTS if account else _BETTING_FAULTS
    body = {
        "detail": {name: {"errorDetails": _DETAILS.get(word, ""), "errorCode": word,
                          "requestUUID": "prd-fake-" + uuid.uuid4().hex[:12]},
                   "exceptionname": name},
        "faultcode": "Client",
        "faultstring": faults.get(word, "ANGX-0006"),
    }
    return {"status": 400, "reason": "Bad Request", "json": body}


def authorise(request, interface):
    """(account record, None) for a call with a valid key and session, else
    (None, the refusal to send)."""
    key = request.header("X-Application")
    if not key:
        return None, api_error(interface, "NO_APP_KEY")
    if key not in VALID_APP_KEYS:
        return None, api_error(interface, "INVALID_APP_KEY")
    if not any(name.lower() == "x-authentication" for name, _ in request.headers):
        return None, api_error(interface, "NO_SESSION")
    live = session(request.header("X-Authentication"))
    if not live:
        return None, api_error(interface, _refusal_word(request.header("X-Authentication")))
    return ACCOUNTS[live["user"]], None


def rest_call(request, interface):
    """(account record, body, None) for a call with a valid key and session
    whose body is a JSON object (an empty body counts as {}), else (None, None,
    the refusal to send: the authorisation's, or INVALID_INPUT_DATA)."""
    account, refusal = authorise(request, interface)
    if refusal:
        return None, None, refusal
    body = json_body(request)
    if not isinstance(body, dict):
        return None, None, api_error(interface, "INVALID_INPUT_DATA")
    return account, body, None


def rest_operation(prefix, name):
    """Registers a REST operation's handler for POST at prefix + name, with and
    without the trailing "/"."""
    def register(handler):
        route(prefix + name + "/", methods=("POST",))(handler)
        route(prefix + name, methods=("POST",))(handler)
        return handler
    return register


def json_body(request):
    """The request's JSON body, or None when it is not JSON."""
    try:
        return json.loads(request.body.decode("utf-8")) if request.body else {}
    except (UnicodeDecodeError, ValueError):
        return None


def reply(request, value):
    """A JSON reply, gzip-encoded when the client accepts it (as the exchange does)."""
    script = {"status": 200, "json": value}
    if "gzip" in request.header("Accept-Encoding").lower():
        script["gzip"] = True
    return script
