"""The publisher's cloud service: a login with a service account that gives a
bearer token, the version policy, and the incident reports it records.

  POST /account/login                 JSON {"email", "password"}: {"accessToken",
                                      "tokenType", "expiresIn"} for a known service
                                      account, else 401 {"error", "message"}
  GET  /api/QLN/version/              the version policy (below); needs
                                      "Authorization: Bearer <token>", else 401
  POST /api/QLN/subscriber/<account>/apiincidentnotify/<code>
                                      records the incident (account decoded from its
                                      percent-encoded path segment); 404 for a code
                                      the service does not know; 401 without a token

Service accounts: "service@quillon.test" with the program's built-in password and
"ci@quillon.test" with a password full of characters that need care in JSON and
forms.

Test control (not part of the service):
  POST /_fake/cloud/policy      JSON object: the next version policy replies
  GET  /_fake/cloud/incidents   {"incidents": [{"account", "segment", "code"}, ...]}
  POST /_fake/cloud/reset       forgets tokens and incidents, restores the policy
  POST /_fake/cloud/expire      forgets the issued tokens (the next calls get 401)
"""

import copy
import json
import secrets
import threading
import urllib.parse

from endpoints import route

SERVICE_ACCOUNTS = {
    "service@quillon.test": "Kp7wRz3mX#%",
    "ci@quillon.test": 'c&i="p\\ss"=%41 w',
}

INCIDENT_CODES = {"_BETFAIL_", "_BETSLOW_", "_CANCELFAIL_", "_CANCELSLOW_", "_OPENSLOW_", "_OPENFAIL_",
                  "_MENUFAIL_", "_MARKETSTREAMFAIL_", "_ORDERSTREAMFAIL_"}

DEFAULT_POLICY = {
    "latestversion": "2.9.1",
    "supportedversions": ["2.8.4", "2.9.0", "2.9.1"],
    "disabledversions": ["2.6.0", "2.7.2"],
    "urlmac": "https://downloads.quillon.test/mac/Quillon-2.9.1.dmg",
    "urlwindows": "https://downloads.quillon.test/win/Quillon-2.9.1.exe",
}

INCIDENT_PREFIX = "/api/QLN/subscriber/"
INCIDENT_MARK = "/apiincidentnotify/"

_lock = threading.Lock()
_tokens = set()
_incidents = []
_policy = copy.deepcopy(DEFAULT_POLICY)


def _unauthorised():
    return {"status": 401, "reason": "Unauthorized", "json": {"error": "unauthorized"}}


def _authorised(request):
    value = request.header("Authorization")
    if not value.startswith("Bearer "):
        return False
    with _lock:
        return value[len("Bearer "):] in _tokens


@route("/account/login", methods=("POST",))
def login(request):
    try:
        body = json.loads(request.body.decode("utf-8")) if request.body else None
    except (UnicodeDecodeError, ValueError):
        body = None
    if not isinstance(body, dict) or "application/json" not in request.header("Content-Type"):
        return {"status": 400, "reason": "Bad Request", "json": {"error": "invalid_request"}}
    email = body.get("email")
    if not email or SERVICE_ACCOUNTS.get(email) != body.get("password"):
        return {"status": 401, "reason": "Unauthorized",
                "json": {"error": "invalid_grant", "message": "Invalid e-mail or password."}}
    token = "cloud-" + secrets.token_hex(24)
    with _lock:
        _tokens.add(token)
    return {"status": 200, "json": {"accessToken": token, "tokenType": "Bearer", "expiresIn": 2700}}


@route("/api/QLN/version/", methods=("GET",))
def version_policy(request):
    if not _authorised(request):
        return _unauthorised()
    with _lock:
        policy = copy.deepcopy(_policy)
    return {"status": 200, "json": policy}


@route(INCIDENT_PREFIX + "*", methods=("POST",))
def incident(request):
    if not _authorised(request):
        return _unauthorised()
    rest = request.path[len(INCIDENT_PREFIX):]
    segment, mark, code = rest.partition(INCIDENT_MARK)
    if not mark or not segment or "/" in segment or "/" in code:
        return {"status": 404, "reason": "Not Found", "json": {"error": "no such subscriber path"}}
    if code not in INCIDENT_CODES:
        return {"status": 404, "reason": "Not Found", "json": {"error": "unknown incident code"}}
    with _lock:
        _incidents.append({"account": urllib.parse.unquote(segment), "segment": segment, "code": code})
    return {"status": 200, "json": {"status": "RECORDED"}}


@route("/_fake/cloud/policy", methods=("POST",))
def set_policy(request):
    global _policy
    try:
        body = json.loads(request.body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return {"status": 400, "json": {"error": "a JSON object is expected"}}
    with _lock:
        _policy = body
    return {"status": 200, "json": {"ok": True}}


@route("/_fake/cloud/incidents", methods=("GET",))
def incidents(request):
    with _lock:
        return {"status": 200, "json": {"incidents": list(_incidents)}}


@route("/_fake/cloud/reset", methods=("POST",))
def reset(request):
    global _policy
    with _lock:
        _tokens.clear()
        del _incidents[:]
        _policy = copy.deepcopy(DEFAULT_POLICY)
    return {"status": 200, "json": {"ok": True}}


@route("/_fake/cloud/expire", methods=("POST",))
def expire(request):
    with _lock:
        _tokens.clear()
    return {"status": 200, "json": {"ok": True}}
