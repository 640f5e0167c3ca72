"""The exchange's stream interface as the fake plays it: a TLS listener on
127.0.0.1 whose connections carry one JSON object per line, each line ended by
CR LF, in both directions.

The protocol, as the exchange documents it:
  - on connecting the exchange speaks first: {"op":"connection","connectionId":...};
  - the client authenticates: {"op":"authentication","id":N,"appKey":...,"session":...};
    the answer is a status message ({"op":"status","id":N,"statusCode":"SUCCESS",...});
    a wrong key or session gets "FAILURE" with the exchange's error code and the
    connection is closed;
  - "heartbeat" requests get a status reply;
  - "marketSubscription" (market ids as strings in "marketFilter"."marketIds")
    and "orderSubscription" need an authenticated connection; the status reply
    is followed by the subscription's image ("mcm" or "ocm" with "ct"
    "SUB_IMAGE"), segmented into SEG_START / SEG / SEG_END messages when the
    request enabled segmentation (the exchange's default) and the image holds
    more changes than one segment takes;
  - afterwards the exchange sends change messages, and a heartbeat message
    ("ct" "HEARTBEAT") whenever nothing else was sent for "heartbeatMs";
  - while the exchange's data may be delayed, its change messages (images and
    heartbeats too) carry "status": 503; a healthy stream sends no "status";
  - the exchange limits the connections an application key may hold
    (authentication beyond it: "MAX_CONNECTION_LIMIT_EXCEEDED", connection
    closed) and the markets one subscription may name ("SUBSCRIPTION_LIMIT_EXCEEDED";
    the connection and its previous subscription stay);
  - a request that is not a JSON object, an unknown op and malformed members
    get "FAILURE" and end the connection.

A test steers it through StreamServer's methods (the fake's HTTP control routes
in endpoints/stream.py call them): what the subscription images hold, scripted
answers for a stage of the protocol (drop, reset, stay silent, send other
bytes, refuse), lines to push to connected clients (also replayed from a
recording), connections to drop, and the record of every line received.

Nothing here prints what a client sent: session tokens travel in those lines.
"""

import itertools
import json
import socket
import ssl
import threading
import time

import certs
from endpoints import exchange_accounts as accounts

CRLF = b"\r\n"
# Longest request line the fake takes; a longer one is refused like a malformed one.
MAX_REQUEST_LINE = 1 << 20
HANDSHAKE_SECONDS = 10


def _now_ms():
    return int(time.time() * 1000)


def _compact(value):
    return json.dumps(value, separators=(",", ":"))


class StreamConnection:
    """One client connection: its protocol state and a lock that keeps writes whole."""

    def __init__(self, server, conn, number):
        self.server = server
        self.conn = conn
        self.number = number
        self.connection_id = "002-%012d-%d" % (int(time.time()), number)
        self.send_lock = threading.Lock()
        self.open = True
        self.reset_wanted = False
        self.authenticated = False
        self.user = None  # the account of the session it authenticated with
        self.kind = None  # "market" or "order" once subscribed
        self.sub_id = None
        self.market_ids = []
        self.heartbeat_ms = 5000
        self.conflate_ms = 0
        self.segmentation = True
        self.clk = 0
        self.last_sent = time.monotonic()

    # ---- writing -----------------------------------------------------------
    def send_bytes(self, data, split_at=None, pause_ms=0):
        with self.send_lock:
            if not self.open:
                return False
            try:
                if split_at and 0 < split_at < len(data):
                    self.conn.sendall(data[:split_at])
                    time.sleep(pause_ms / 1000.0)
                    self.conn.sendall(data[split_at:])
                else:
                    self.conn.sendall(data)
            except (OSError, ssl.SSLError, ValueError):
                self.open = False
                return False
            self.last_sent = time.monotonic()
            return True

    def send_lines(self, lines, together=True):
        encoded = [(line if isinstance(line, str) else _compact(line)).encode("utf-8") + CRLF for line in lines]
        if together:
            return self.send_bytes(b"".join(encoded))
        return all(self.send_bytes(data) for data in encoded)

    def next_clk(self):
        self.clk += 1
        return "AAA%d" % self.clk

    # ---- ending ------------------------------------------------------------
    def drop(self, reset=False):
        """Ends the connection from any thread: a plain close, or an abort (RST)."""
        with self.send_lock:
            if not self.open:
                return
            self.open = False
            self.reset_wanted = reset
        try:
            # The base class's shutdown wakes the reading thread without tearing
            # down the TLS object under it; the reading thread closes the socket.
            socket.socket.shutdown(self.conn, socket.SHUT_RDWR if not reset else socket.SHUT_RD)
        except OSError:
            pass

    def status(self, request_id, code="SUCCESS", error=None, message=None, close=False, **extra):
        reply = {"op": "status", "id": request_id, "statusCode": code}
        if error:
            reply["errorCode"] = error
            reply["errorMessage"] = message or error
        reply["connectionClosed"] = bool(close)
        reply["connectionId"] = self.connection_id
        reply.update(extra)
        return reply

    def refuse(self, request_id, error, message):
        self.send_lines([self.status(request_id, "FAILURE", error, message, close=True)])
        self.drop()


class StreamServer:
    """A listener and everything a test can set, push and read back."""

    def __init__(self, workdir, name):
        self.name = name
        pem, key = certs.make_server_cert(workdir, "test", "server", ["localhost", "127.0.0.1"], "ec")
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(pem, key)
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(64)
        self.port = self.socket.getsockname()[1]
        self.lock = threading.Condition()
        self.numbers = itertools.count(1)
        self._defaults()
        threading.Thread(target=self._accept, daemon=True).start()
        threading.Thread(target=self._heartbeats, daemon=True).start()

    def _defaults(self):
        self.connections = []
        self.accepted = 0
        self.received = []  # (connection number, line text)
        self.scripts = []
        self.market_images = {}  # market id -> list of market change objects
        self.order_image = []  # order market change objects
        self.accept_sessions = set()
        self.heartbeats = {"market": True, "order": True}
        self.heartbeat_override = None
        self.market_status = None  # "status" of every market change message sent
        self.max_connections = None  # authenticated connections allowed at once
        self.subscription_limit = None  # markets one subscription may name
        self.segment_size = 1
        self.orders_follow_book = False

    # ---- control (called by the HTTP routes) ---------------------------------
    def reset(self):
        with self.lock:
            connections = list(self.connections)
            self._defaults()
        for connection in connections:
            connection.drop()

    def configure(self, settings):
        with self.lock:
            if "heartbeats" in settings:
                wanted = settings["heartbeats"]
                if isinstance(wanted, dict):
                    self.heartbeats.update({kind: bool(on) for kind, on in wanted.items()})
                else:
                    self.heartbeats = {"market": bool(wanted), "order": bool(wanted)}
            if "market_status" in settings:
                self.market_status = settings["market_status"]
            if "max_connections" in settings:
                self.max_connections = settings["max_connections"]
            if "subscription_limit" in settings:
                self.subscription_limit = settings["subscription_limit"]
            if "heartbeat_ms" in settings:
                self.heartbeat_override = settings["heartbeat_ms"]
            if "segment_size" in settings:
                self.segment_size = max(1, int(settings["segment_size"]))
            for market_id, image in settings.get("market_images", {}).items():
                self.market_images[market_id] = image if isinstance(image, list) else [image]
            if "order_image" in settings:
                self.order_image = list(settings["order_image"])
            self.accept_sessions.update(settings.get("accept_sessions", []))
            if "orders_follow_book" in settings:
                self.orders_follow_book = bool(settings["orders_follow_book"])

    def order_changed(self, bets):
        """With "orders_follow_book" on, sends each bet (a record of the fake's order
        book, endpoints/orders.py) as an order change to the order connections of
        its account, as the exchange does after a placement or cancellation."""
        with self.lock:
            if not self.orders_follow_book:
                return
            live = [c for c in self.connections if c.open and c.kind == "order" and c.user]
        for connection in live:
            mine = [bet for bet in bets if bet["user"] == connection.user]
            if mine:
                connection.send_lines([{"op": "ocm", "id": connection.sub_id, "clk": connection.next_clk(),
                                        "pt": _now_ms(), "oc": [_order_change(bet) for bet in mine]}])

    def order_matched(self, bet, selection_bets):
        """With "orders_follow_book" on, reports a match made through the fake's
        controls as the exchange would: the bet's new state and the runner's
        matched backs and lays ("mb", "ml": total matched at each price, over
        `selection_bets`, every bet of that account on the runner)."""
        with self.lock:
            if not self.orders_follow_book:
                return
            live = [c for c in self.connections if c.open and c.kind == "order" and c.user == bet["user"]]
        change = _match_change(bet, selection_bets)
        for connection in live:
            connection.send_lines([{"op": "ocm", "id": connection.sub_id, "clk": connection.next_clk(),
                                    "pt": _now_ms(), "oc": [change]}])

    def add_script(self, script):
        """A scripted answer for one stage: "on" names it ("connect" or a request's op)."""
        script.setdefault("times", 1)
        with self.lock:
            self.scripts.append(script)

    def _take_script(self, stage):
        with self.lock:
            for script in self.scripts:
                if script.get("on") != stage:
                    continue
                times = int(script["times"])
                if times > 0:
                    script["times"] = times - 1
                    if times == 1:
                        self.scripts.remove(script)
                return script
        return None

    def _targets(self, to):
        with self.lock:
            live = [c for c in self.connections if c.open]
        if to == "all":
            return live
        if to in ("market", "order"):
            return [c for c in live if c.kind == to]
        if to in ("newest",):
            return live[-1:]
        return [c for c in live if c.number == int(to)]

    def push(self, to, lines=None, raw=None, together=False, split_at=None, pause_ms=0, replay=None, raw_bytes=None):
        """Sends lines (texts or objects, CR LF added) or exact bytes (`raw` text
        or `raw_bytes`) to the
        connections `to` names ("market", "order", "all", "newest" or a number);
        `replay` {"file", "skip", "count"} sends lines of a recording. Returns
        how many connections it reached."""
        data = b""
        if replay:
            with open(replay["file"], "rb") as recording:
                picked = [line.rstrip(b"\r\n") for line in recording if line.strip()]
            skip = int(replay.get("skip", 0))
            count = int(replay.get("count", len(picked)))
            lines = [line.decode("utf-8") for line in picked[skip:skip + count]]
        reached = 0
        for connection in self._targets(to):
            if raw is not None or raw_bytes is not None:
                data = raw_bytes if raw_bytes is not None else raw.encode("utf-8")
                ok = connection.send_bytes(data, split_at, pause_ms)
            elif together or split_at:
                data = b"".join((l if isinstance(l, str) else _compact(l)).encode("utf-8") + CRLF for l in lines)
                ok = connection.send_bytes(data, split_at, pause_ms)
            else:
                ok = True
                for line in lines:
                    ok = connection.send_lines([line]) and ok
                    if pause_ms:
                        time.sleep(pause_ms / 1000.0)
            reached += 1 if ok else 0
        return reached

    def drop(self, to, reset=False):
        targets = self._targets(to)
        for connection in targets:
            connection.drop(reset)
        return len(targets)

    def wait(self, what, count, timeout_ms, op=None, kind=None):
        """Waits until `count` is reached: received lines of `op` ("op"), accepted
        connections ("connections") or open connections subscribed to `kind`
        ("subscribed"); returns the count reached."""
        deadline = time.monotonic() + timeout_ms / 1000.0
        with self.lock:
            while True:
                reached = self._count(what, op, kind)
                left = deadline - time.monotonic()
                if reached >= count or left <= 0:
                    return reached
                self.lock.wait(min(left, 0.05))

    def _count(self, what, op, kind):
        if what == "connections":
            return self.accepted
        if what == "subscribed":
            return sum(1 for c in self.connections if c.open and c.kind == kind)
        if what == "open":
            return sum(1 for c in self.connections if c.open)
        found = 0
        for _, line in self.received:
            try:
                message = json.loads(line)
            except ValueError:
                continue
            if isinstance(message, dict) and message.get("op") == op:
                found += 1
        return found

    def received_lines(self):
        with self.lock:
            return [{"connection": n, "line": line} for n, line in self.received]

    def connection_states(self):
        with self.lock:
            return [{"number": c.number, "open": c.open, "authenticated": c.authenticated, "kind": c.kind,
                     "market_ids": list(c.market_ids), "sub_id": c.sub_id} for c in self.connections]

    # ---- serving -------------------------------------------------------------
    def _accept(self):
        while True:
            try:
                conn, _ = self.socket.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn, next(self.numbers)), daemon=True).start()

    def _serve(self, raw, number):
        conn = raw
        connection = None
        try:
            raw.settimeout(HANDSHAKE_SECONDS)
            raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            conn = self.context.wrap_socket(raw, server_side=True)
            conn.settimeout(None)
            connection = StreamConnection(self, conn, number)
            with self.lock:
                self.connections.append(connection)
                self.accepted += 1
                self.lock.notify_all()
            if self._greet(connection):
                self._read(connection)
        except (OSError, ssl.SSLError, ValueError):
            pass
        finally:
            if connection:
                with connection.send_lock:
                    connection.open = False
                with self.lock:
                    self.lock.notify_all()
                if connection.reset_wanted:
                    try:
                        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
                    except OSError:
                        pass
            try:
                conn.close()
            except OSError:
                pass

    def _greet(self, connection):
        """The connection message, or what a "connect" script asks for instead."""
        script = self._take_script("connect")
        if script:
            if script.get("delay_ms"):
                time.sleep(float(script["delay_ms"]) / 1000.0)
            action = script.get("action", "reply")
            if action in ("drop", "reset"):
                connection.drop(reset=action == "reset")
                return False
            if action == "silent":
                return True
            if action == "raw":
                connection.send_bytes(script.get("raw", "").encode("utf-8"))
                return True
        connection.send_lines([{"op": "connection", "connectionId": connection.connection_id}])
        return True

    def _read(self, connection):
        buffer = b""
        while connection.open:
            chunk = connection.conn.recv(65536)
            if not chunk:
                return
            buffer += chunk
            while b"\n" in buffer and connection.open:
                line, _, buffer = buffer.partition(b"\n")
                if line.endswith(b"\r"):
                    line = line[:-1]
                self._handle(connection, line.decode("utf-8", "replace"))
            if len(buffer) > MAX_REQUEST_LINE:
                connection.refuse(None, "INVALID_INPUT", "Request too long")

    def _handle(self, connection, text):
        with self.lock:
            self.received.append((connection.number, text))
            self.lock.notify_all()
        try:
            message = json.loads(text)
        except ValueError:
            message = None
        if not isinstance(message, dict):
            connection.refuse(None, "INVALID_INPUT", "The request could not be parsed")
            return
        op = message.get("op")
        request_id = message.get("id")
        script = self._take_script(op) if isinstance(op, str) else None
        reply = None
        if script:
            if script.get("delay_ms"):
                time.sleep(float(script["delay_ms"]) / 1000.0)
            action = script.get("action", "reply")
            if action in ("drop", "reset"):
                connection.drop(reset=action == "reset")
                return
            if action == "ignore":
                return
            if action == "raw":
                connection.send_bytes(script.get("raw", "").encode("utf-8"))
                return
            reply = connection.status(request_id)
            reply.update(script.get("reply", {}))
            if reply.get("statusCode") != "SUCCESS":
                connection.send_lines([reply])
                if reply.get("connectionClosed"):
                    connection.drop()
                return
        if op == "authentication":
            self._authenticate(connection, message, reply)
        elif op == "heartbeat":
            connection.send_lines([reply or connection.status(request_id)])
        elif op in ("marketSubscription", "orderSubscription"):
            self._subscribe(connection, message, reply)
        else:
            connection.refuse(request_id, "INVALID_REQUEST", "Unknown op")

    def _authenticate(self, connection, message, reply):
        request_id = message.get("id")
        key = message.get("appKey")
        token = message.get("session")
        if not key:
            connection.refuse(request_id, "NO_APP_KEY", "An application key has not been provided")
            return
        if key not in accounts.VALID_APP_KEYS:
            connection.refuse(request_id, "INVALID_APP_KEY", "The application key is invalid")
            return
        if not token:
            connection.refuse(request_id, "NO_SESSION", "A session token has not been provided")
            return
        with self.lock:
            accepted = token in self.accept_sessions
            limit = self.max_connections
            held = sum(1 for c in self.connections if c.open and c.authenticated)
        if not accepted and not accounts.session(token):
            connection.refuse(request_id, "INVALID_SESSION_INFORMATION", "The session token is invalid or has expired")
            return
        if limit is not None and held >= int(limit):
            connection.refuse(request_id, "MAX_CONNECTION_LIMIT_EXCEEDED",
                              "You have exceeded your max connection limit which is: %d connection(s)." % int(limit))
            return
        connection.authenticated = True
        session = accounts.session(token)
        connection.user = session["user"] if session else None
        connection.send_lines([reply or connection.status(request_id, connectionsAvailable=9)])

    def _subscribe(self, connection, message, reply):
        request_id = message.get("id")
        market = message.get("op") == "marketSubscription"
        if not connection.authenticated:
            connection.refuse(request_id, "NOT_AUTHORIZED", "The connection is not authenticated")
            return
        ids = []
        if market:
            market_filter = message.get("marketFilter", {})
            ids = market_filter.get("marketIds", []) if isinstance(market_filter, dict) else None
            if not isinstance(ids, list) or not all(isinstance(i, str) for i in ids):
                connection.refuse(request_id, "INVALID_INPUT", "marketIds must be a list of strings")
                return
        with self.lock:
            most = self.subscription_limit
        if market and most is not None and len(ids) > int(most):
            connection.send_lines([connection.status(
                request_id, "FAILURE", "SUBSCRIPTION_LIMIT_EXCEEDED",
                "You have exceeded your subscription limit of %d markets." % int(most))])
            return
        heartbeat = message.get("heartbeatMs", 5000)
        conflate = message.get("conflateMs", 0)
        if not isinstance(heartbeat, int) or not isinstance(conflate, int):
            connection.refuse(request_id, "INVALID_INPUT", "heartbeatMs and conflateMs are numbers")
            return
        with self.lock:
            override = self.heartbeat_override
            images = [mc for i in ids for mc in self.market_images.get(i, [])] if market else list(self.order_image)
            from_book = not market and not images and self.orders_follow_book
            segment = self.segment_size
        if from_book:
            # Following the book, the image is the account's bets there, as the exchange's is.
            images = _book_image(book_source(connection.user) if book_source and connection.user else [])
        connection.heartbeat_ms = override if override else min(max(heartbeat, 500), 5000)
        connection.conflate_ms = conflate
        connection.segmentation = message.get("segmentationEnabled", True) is not False
        connection.kind = "market" if market else "order"
        connection.sub_id = request_id
        connection.market_ids = ids
        status = reply or connection.status(request_id)
        # The status and the image go out in one write, as they often arrive.
        connection.send_lines([status] + self._image(connection, images, segment))

    def _image(self, connection, changes, segment):
        key = "mc" if connection.kind == "market" else "oc"
        header = {"op": "mcm" if connection.kind == "market" else "ocm", "id": connection.sub_id,
                  "initialClk": "INIT%d" % connection.number, "clk": connection.next_clk(),
                  "conflateMs": connection.conflate_ms, "heartbeatMs": connection.heartbeat_ms,
                  "pt": _now_ms(), "ct": "SUB_IMAGE"}
        header.update(self._status_member(connection))
        if not connection.segmentation or len(changes) <= segment:
            message = dict(header)
            if changes:
                message[key] = changes
            return [message]
        pieces = [changes[i:i + segment] for i in range(0, len(changes), segment)]
        messages = []
        for index, piece in enumerate(pieces):
            message = dict(header)
            message["segmentType"] = "SEG_START" if index == 0 else ("SEG_END" if index == len(pieces) - 1 else "SEG")
            message[key] = piece
            messages.append(message)
        return messages

    def _heartbeats(self):
        while True:
            time.sleep(0.02)
            with self.lock:
                enabled = dict(self.heartbeats)
                live = [c for c in self.connections if c.open and c.kind and enabled.get(c.kind)]
            now = time.monotonic()
            for connection in live:
                if now - connection.last_sent >= connection.heartbeat_ms / 1000.0:
                    beat = {"op": "mcm" if connection.kind == "market" else "ocm", "id": connection.sub_id,
                            "clk": connection.next_clk(), "pt": _now_ms(), "ct": "HEARTBEAT"}
                    beat.update(self._status_member(connection))
                    connection.send_lines([beat])

    def _status_member(self, connection):
        """{"status": N} while the market stream's data is marked as delayed, else {}."""
        with self.lock:
            status = self.market_status
        return {"status": status} if status is not None and connection.kind == "market" else {}


_PERSISTENCE = {"LAPSE": "L", "PERSIST": "P", "MARKET_ON_CLOSE": "MOC"}


def _order_change(bet):
    """One order market change holding `bet` as an unmatched order ("uo")."""
    order = {"id": bet["betId"], "p": bet["price"], "s": bet["size"], "side": "B" if bet["side"] == "BACK" else "L",
             "status": "E" if bet["status"] == "EXECUTABLE" else "EC",
             "pt": _PERSISTENCE.get(bet["persistenceType"], "L"), "ot": "L", "pd": _now_ms(),
             "sm": bet["sizeMatched"], "sr": bet["sizeRemaining"], "sl": bet["sizeLapsed"],
             "sc": bet["sizeCancelled"], "sv": 0, "rfo": bet["customerOrderRef"], "rfs": bet["customerStrategyRef"]}
    return {"id": bet["marketId"], "orc": [{"id": bet["selectionId"], "uo": [order]}]}


def _matched_ladders(runner, bets):
    """Sets the runner change's matched backs and lays ("mb", "ml": total matched at
    each price over `bets`, the account's bets on the runner)."""
    for key, side in (("mb", "BACK"), ("ml", "LAY")):
        matched = {}
        for each in bets:
            if each["side"] == side and each["sizeMatched"] > 0:
                matched[each["price"]] = round(matched.get(each["price"], 0) + each["sizeMatched"], 2)
        if matched:
            runner[key] = [[price, size] for price, size in sorted(matched.items())]


def _book_image(bets):
    """The order market changes of a subscription image holding `bets` (records of
    the fake's order book): each market with its runners, each runner a full image
    of its orders and matched stakes."""
    markets = {}
    for bet in bets:
        runners = markets.setdefault(bet["marketId"], {})
        runners.setdefault(bet["selectionId"], []).append(bet)
    changes = []
    for market_id, runners in markets.items():
        runner_changes = []
        for selection_id, mine in runners.items():
            orders = [_order_change(bet)["orc"][0]["uo"][0] for bet in mine]
            for order, bet in zip(orders, mine):
                if bet["sizeMatched"] > 0:
                    order["avp"] = bet["price"]
            runner = {"id": selection_id, "fullImage": True, "uo": orders}
            _matched_ladders(runner, mine)
            runner_changes.append(runner)
        changes.append({"id": market_id, "orc": runner_changes})
    return changes


def _match_change(bet, selection_bets):
    """The order market change of a match: the bet as an order ("uo") with its
    average matched price, and the runner's matched ladders."""
    change = _order_change(bet)
    runner = change["orc"][0]
    if bet["sizeMatched"] > 0:
        runner["uo"][0]["avp"] = bet["price"]
    _matched_ladders(runner, selection_bets)
    return change


_servers = {}
_servers_lock = threading.Lock()
# The account's current bets (user -> records of the fake's order book, settled ones
# left out), set by endpoints/orders.py: the order image of a stream that follows the book.
book_source = None


def listen(workdir, name):
    """The stream listener of that name, started on first use; returns it."""
    with _servers_lock:
        if name not in _servers:
            _servers[name] = StreamServer(workdir, name)
        return _servers[name]


def server(name):
    with _servers_lock:
        return _servers.get(name)


def order_matched(bet, selection_bets):
    """Hands a match made through the controls to every stream listener (see StreamServer.order_matched)."""
    with _servers_lock:
        servers = list(_servers.values())
    for listener in servers:
        listener.order_matched(bet, selection_bets)


def order_changed(bets):
    """Hands changed bets of the order book to every stream listener (see StreamServer.order_changed)."""
    with _servers_lock:
        servers = list(_servers.values())
    for listener in servers:
        listener.order_changed(bets)
