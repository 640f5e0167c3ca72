"""Control routes of the fake's connections (server.CONNECTIONS), on any listener:

  GET  /_fake/connections             {"accepted": {listener: N}, "handshakes":
                                       {listener: N}, "idle": {listener: N}}:
                                       connections accepted and TLS handshakes
                                       finished since the last reset, and the
                                       connections now waiting for a request
  POST /_fake/connections/close_idle  {"listener": name (optional)} -> {"closed": N}:
                                       closes the idle connections, as a server
                                       does when its keep-alive time runs out
  POST /_fake/connections/lazy        {"listener": name, "idle_ms": N or null,
                                       "keep_alive": N or null}: the listener
                                       plays a front end that drops a request
                                       coming on a connection idle for more than
                                       idle_ms since its last reply (reads it,
                                       counts it under "lost", closes without a
                                       reply), and names keep_alive seconds in a
                                       "Keep-Alive: timeout=N" line of its replies
  POST /_fake/connections/reset       sets the counts to zero and ends every
                                       lazy front end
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


@route("/_fake/connections/lazy", methods=("POST",))
def lazy(request):
    body = request.json() if request.body else None
    if not isinstance(body, dict) or not isinstance(body.get("listener"), str):
        return {"status": 400, "json": {"error": "listener needed"}}
    idle_ms = body.get("idle_ms")
    keep_alive = body.get("keep_alive")
    for value in (idle_ms, keep_alive):
        if value is not None and (not isinstance(value, (int, float)) or value < 0):
            return {"status": 400, "json": {"error": "idle_ms and keep_alive are numbers or null"}}
    server.CONNECTIONS.set_lazy(body["listener"], idle_ms, None if keep_alive is None else int(keep_alive))
    return {"status": 200, "json": {"ok": True}}


@route("/_fake/connections/reset", methods=("POST",))
def reset(request):
    server.CONNECTIONS.reset()
    return {"status": 200, "json": {"ok": True}}
