"""Ended sessions: the control that ends the identity service's sessions, as
when the exchange drops a session (expiry, a login elsewhere). Afterwards the
token is no session: keep-alive answers FAIL with NO_SESSION (identity.py) and
every betting and account call is refused with INVALID_SESSION_INFORMATION
(exchange_accounts.authorise), as the exchange answers an expired token, or
with the error word the control names.

Test control:
  POST /_fake/sessions/end  {"rest": "NO_SESSION"} (optional) ends every
                            session ({"ended": N})
"""

from endpoints import route
from endpoints import exchange_accounts as accounts


@route("/_fake/sessions/end", methods=("POST",))
def end_sessions(request):
    body = accounts.json_body(request)
    word = body.get("rest") if isinstance(body, dict) else None
    if word not in (None, "NO_SESSION", "INVALID_SESSION_INFORMATION"):
        return {"status": 400, "json": {"error": "rest?"}}
    return {"status": 200, "json": {"ended": accounts.end_all_sessions(word or "INVALID_SESSION_INFORMATION")}}
