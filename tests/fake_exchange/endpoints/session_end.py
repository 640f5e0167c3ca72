"""Ended sessions: the control that ends the identity service's sessions, as
when the exchange drops a session (expiry, a login elsewhere). Afterwards the
token is no session: keep-alive answers FAIL with NO_SESSION (identity.py) and
every betting and account call is refused with INVALID_SESSION_INFORMATION
(exchange_accounts.authorise), as the exchange answers an expired token.

Test control:
  POST /_fake/sessions/end  {} ends every session ({"ended": N})
"""

from endpoints import route
from endpoints import exchange_accounts as accounts


@route("/_fake/sessions/end", methods=("POST",))
def end_sessions(request):
    return {"status": 200, "json": {"ended": accounts.end_all_sessions()}}
