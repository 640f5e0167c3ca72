"""Control routes of the fake's connections (server.CONNECTIONS), on any listener:

  GET  /_fake/connections             {"accepted": {listener: N}, "handshakes":
                                       {listener: N}, "idle": {listener: N}}:
                                       connections accepted and TLS handshakes
                                       finished since the last reset, and the
                                       connections now waiting for a request
  POST /_fake/connections/close_idle  {"listener": name (optional)} -> {"closed": N}:
                                       closes the idle connections, as a server
                                       does when its keep-alive time runs out
  POST /_fake/connections/reset       sets the counts to zero
"""

from endpoints import route

import server


@route("/_fake/connections", methods=("GET",))
def connections(request):
    return {"status": 200, "json": server.CONNECTIONS.snapshot()}


@route("/_fake/connections/close_idle", methods=("POST",))
def close_idle(request):
    body = request.json() if request.body else {}
    listener = body.get("listener") if isinstance(body, dict) else None
    return {"status": 200, "json": {"closed": server.CONNECTIONS.close_idle(listener)}}


@route("/_fake/connections/reset", methods=("POST",))
def reset(request):
    server.CONNECTIONS.reset()
    return {"status": 200, "json": {"ok": True}}
