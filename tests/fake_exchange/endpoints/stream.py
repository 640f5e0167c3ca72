"""Control routes of the fake's stream interface (stream_server.py). A test
POSTs a JSON object to one of them on any listener of the fake; every route
takes "server" (the stream listener's name, default "stream") and answers JSON.

  /_stream/listen       {"workdir"}: starts the TLS stream listener (certificate
                        from the fake's test CA in that folder) -> {"port"}
  /_stream/configure    {"heartbeats": bool or {"market": bool, "order": bool},
                         "heartbeat_ms": N, "segment_size": N,
                         "market_images": {id: change or [changes]},
                         "order_image": [changes], "accept_sessions": [tokens],
                         "orders_follow_book": bool (placements, cancellations and
                         matches made with /_fake/orders/match of the fake's order
                         book reach the account's order streams, and an order
                         subscription's image, unless "order_image" is set, is
                         the account's bets in the book not settled),
                         "market_status": N or null (503: market data may be
                         delayed), "max_connections": N or null,
                         "subscription_limit": N or null (markets per subscription)}
  /_stream/script       {"on": "connect" | op, "action": "reply" | "drop" |
                         "reset" | "ignore" | "raw" | "silent", "reply": {status
                         members}, "raw": text, "delay_ms": N, "times": N}
  /_stream/push         {"to": "market" | "order" | "all" | "newest" | number,
                         "lines": [...], "raw": text, "raw_b64": bytes in
                         base64, "together": bool,
                         "split_at": N, "pause_ms": N,
                         "replay": {"file", "skip", "count"}} -> {"reached"}
  /_stream/drop         {"to", "reset": bool} -> {"dropped"}
  /_stream/wait         {"what": "op" | "connections" | "subscribed" | "open",
                         "op", "kind", "count", "timeout_ms"} -> {"count"}
  /_stream/received     -> {"lines": [{"connection", "line"}]}
  /_stream/connections  -> {"connections": [{"number", "open", "authenticated",
                         "kind", "market_ids", "sub_id"}]}
  /_stream/reset        drops every connection and forgets settings, scripts and lines
"""

import base64

from endpoints import route

import stream_server


def _body(request):
    value = request.json() if request.body else {}
    return value if isinstance(value, dict) else {}


def _ok(value):
    return {"status": 200, "json": value}


def _missing(name):
    return {"status": 404, "reason": "Not Found", "json": {"error": "no stream listener " + name}}


def _with_server(handler):
    def serve(request):
        body = _body(request)
        name = body.get("server", "stream")
        found = stream_server.server(name)
        if not found:
            return _missing(name)
        return handler(found, body)
    return serve


@route("/_stream/listen", methods=("POST",))
def listen(request):
    body = _body(request)
    started = stream_server.listen(body["workdir"], body.get("server", "stream"))
    return _ok({"port": started.port})


@route("/_stream/configure", methods=("POST",))
@_with_server
def configure(server, body):
    server.configure(body)
    return _ok({})


@route("/_stream/script", methods=("POST",))
@_with_server
def script(server, body):
    entry = dict(body)
    entry.pop("server", None)
    server.add_script(entry)
    return _ok({})


@route("/_stream/push", methods=("POST",))
@_with_server
def push(server, body):
    raw_bytes = base64.b64decode(body["raw_b64"]) if "raw_b64" in body else None
    reached = server.push(body.get("to", "all"), lines=body.get("lines", []), raw=body.get("raw"),
                          together=bool(body.get("together")), split_at=body.get("split_at"),
                          pause_ms=float(body.get("pause_ms", 0)), replay=body.get("replay"), raw_bytes=raw_bytes)
    return _ok({"reached": reached})


@route("/_stream/drop", methods=("POST",))
@_with_server
def drop(server, body):
    return _ok({"dropped": server.drop(body.get("to", "all"), bool(body.get("reset")))})


@route("/_stream/wait", methods=("POST",))
@_with_server
def wait(server, body):
    count = server.wait(body.get("what", "op"), int(body.get("count", 1)), float(body.get("timeout_ms", 5000)),
                        op=body.get("op"), kind=body.get("kind"))
    return _ok({"count": count})


@route("/_stream/received", methods=("POST", "GET"))
@_with_server
def received(server, body):
    return _ok({"lines": server.received_lines()})


@route("/_stream/connections", methods=("POST", "GET"))
@_with_server
def connections(server, body):
    return _ok({"connections": server.connection_states()})


@route("/_stream/reset", methods=("POST",))
@_with_server
def reset(server, body):
    server.reset()
    return _ok({})
