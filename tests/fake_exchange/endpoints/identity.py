"""The exchange's identity service: interactive login, keep-alive and logout.

Replies are JSON objects with "token", "product" (the application key), "status"
and "error", as the identity service sends them when asked for JSON:

  login      form fields "username" and "password" (URL-encoded). "SUCCESS" with a
             new token; "FAIL" with INVALID_USERNAME_OR_PASSWORD for an unknown
             user or a wrong password, STRONG_AUTH_CODE_REQUIRED when the account
             wants a one-time code and the password came without it, the
             account's own refusal word otherwise (see exchange_accounts.py);
             INPUT_VALIDATION_ERROR without an application key or user name.
  keepAlive  "SUCCESS" for a live session token in "X-Authentication"; "FAIL" with
             NO_SESSION when the header is missing or the token is not (or no
             longer) a session, INPUT_VALIDATION_ERROR for an empty token.
  logout     as keepAlive, and a successful logout ends the session.
"""

from endpoints import route
from endpoints import exchange_accounts as accounts


def _answer(token, product, status, error):
    return {"status": 200, "json": {"token": token, "product": product, "status": status, "error": error}}


@route("/api/login", methods=("POST",))
def login(request):
    key = request.header("X-Application")
    fields = dict(request.form())
    user = fields.get("username", "")
    password = fields.get("password", "")
    if not key or not user:
        return _answer("", key, "FAIL", "INPUT_VALIDATION_ERROR")
    account = accounts.ACCOUNTS.get(user)
    if not account:
        return _answer("", key, "FAIL", "INVALID_USERNAME_OR_PASSWORD")
    code = account.get("code")
    if code and password == account["password"]:
        return _answer("", key, "FAIL", "STRONG_AUTH_CODE_REQUIRED")
    if password != account["password"] + (code or ""):
        return _answer("", key, "FAIL", "INVALID_USERNAME_OR_PASSWORD")
    if "refusal" in account:
        status, error = account["refusal"]
        return _answer("", key, status, error)
    return _answer(accounts.open_session(user, key), key, "SUCCESS", "")


def _session_call(request, end):
    key = request.header("X-Application")
    if not any(name.lower() == "x-authentication" for name, _ in request.headers):
        return _answer("", key, "FAIL", "NO_SESSION")
    token = request.header("X-Authentication")
    if not token:
        return _answer("", key, "FAIL", "INPUT_VALIDATION_ERROR")
    if not accounts.session(token):
        return _answer(token, key, "FAIL", "NO_SESSION")
    if end:
        accounts.end_session(token)
    return _answer(token, key, "SUCCESS", "")


@route("/api/keepAlive", methods=("POST", "GET"))
def keep_alive(request):
    return _session_call(request, end=False)


@route("/api/logout", methods=("POST", "GET"))
def logout(request):
    return _session_call(request, end=True)
