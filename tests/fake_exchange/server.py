"""The fake exchange's HTTP/1.1 server: listeners on 127.0.0.1 (plain or TLS),
one thread per connection, request parsing and recording, and the choice of the
reply: a scripted one first, else an endpoint handler, else 404.

It speaks HTTP on raw sockets (not http.server) so that a test can script exact
framing faults: short bodies, missing last chunks, split writes, dropped and
silent connections.
"""

import itertools
import json
import os
import socket
import ssl
import threading
import time
import traceback
import urllib.parse

import certs
import endpoints
import replies

MAX_HEAD = 1 << 20
MAX_BODY = 64 << 20
IDLE_SECONDS = 30

# The kinds of listener a test can ask for: TLS ones name (CA, certificate, names, key type).
TLS_KINDS = {
    "tls": ("test", "server", ["localhost", "127.0.0.1"], "ec"),
    "tls-rsa": ("test", "server-rsa", ["localhost", "127.0.0.1"], "rsa"),
    "tls-rogue": ("rogue", "server-rogue", ["localhost", "127.0.0.1"], "ec"),
    "tls-wronghost": ("test", "server-wronghost", ["wrong.invalid"], "ec"),
}


class Request:
    """One request as it arrived."""

    def __init__(self, listener, connection, sni, head, request_line, headers, body):
        self.listener = listener
        self.connection = connection
        self.sni = sni or ""
        self.head = head
        parts = request_line.split(" ")
        self.method = parts[0] if parts else ""
        self.target = parts[1] if len(parts) > 1 else ""
        self.version = parts[2] if len(parts) > 2 else ""
        self.path, _, self.query = self.target.partition("?")
        self.headers = headers
        self.body = body

    def header(self, name, default=""):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return default

    def form(self):
        """The body (or, without one, the query) as form fields: a list of (name, value)."""
        text = self.body.decode("utf-8", "replace") if self.body else self.query
        return urllib.parse.parse_qsl(text, keep_blank_values=True)

    def json(self):
        return json.loads(self.body.decode("utf-8")) if self.body else None


class FakeExchange:
    """Listeners, scripted replies and the record of requests, shared by all connections."""

    def __init__(self, workdir):
        self.workdir = workdir
        self.lock = threading.Condition()
        self.requests = []
        self.scripts = []
        self.listeners = {}
        self.connection_ids = itertools.count(1)
        endpoints.load_all()

    # ---- control ---------------------------------------------------------
    def listen(self, name, kind):
        with self.lock:
            if name in self.listeners:
                return self.listeners[name].port
        context = None
        if kind not in ("plain", "silent"):
            if kind not in TLS_KINDS:
                raise ValueError("unknown listener kind " + kind)
            ca, cert_name, names, key_type = TLS_KINDS[kind]
            pem, key = certs.make_server_cert(self.workdir, ca, cert_name, names, key_type)
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(pem, key)
            context.sni_callback = _remember_server_name
        listener = Listener(self, name, context, silent=(kind == "silent"))
        with self.lock:
            self.listeners[name] = listener
        listener.start()
        return listener.port

    def add_script(self, script):
        script.setdefault("times", 1)
        with self.lock:
            self.scripts.append(script)

    def clear(self):
        with self.lock:
            self.requests = []
            self.scripts = []

    def wait_for(self, count, timeout_ms):
        deadline = time.monotonic() + timeout_ms / 1000.0
        with self.lock:
            while len(self.requests) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self.lock.wait(left)
            return len(self.requests)

    def recorded(self):
        with self.lock:
            return list(self.requests)

    # ---- serving ---------------------------------------------------------
    def record(self, request):
        with self.lock:
            self.requests.append(request)
            self.lock.notify_all()

    def reply_for(self, request):
        with self.lock:
            for script in self.scripts:
                if not _matches(script, request):
                    continue
                times = int(script["times"])
                if times > 0:
                    script["times"] = times - 1
                    if times == 1:
                        self.scripts.remove(script)
                return script
        handler = endpoints.find(request.method, request.path)
        if handler:
            try:
                return handler(request)
            except Exception:  # a broken handler answers 500 and says why on stderr
                log("handler for %s failed:\n%s" % (request.path, traceback.format_exc()))
                return {"status": 500, "reason": "Internal Server Error", "json": {"error": "handler failed"}}
        return {"status": 404, "reason": "Not Found", "json": {"error": "no endpoint for " + request.path}}


def _matches(script, request):
    path = script.get("path", "*")
    if path != "*" and path != request.path:
        return False
    if script.get("method") and script["method"].upper() != request.method.upper():
        return False
    if script.get("listener") and script["listener"] != request.listener:
        return False
    if script.get("body_contains") and script["body_contains"].encode("utf-8") not in (request.body or b""):
        return False
    return True


class ConnectionRecord:
    """Counts of accepted connections and finished TLS handshakes per listener,
    and the connections that wait for their next request (idle), which a test
    can close as a server whose keep-alive time ran out would. A listener can
    also play a lazy front end: a request that comes on a kept connection idle
    for more than its time since the last reply is read, counted as lost and
    answered by closing the connection; its replies may name a keep-alive time
    ("Keep-Alive: timeout=N")."""

    def __init__(self):
        self.lock = threading.Lock()
        self.accepted = {}
        self.handshakes = {}
        self.lost = {}
        self.idle = {}  # connection number -> (listener name, socket)
        self.lazy = {}  # listener name -> {"idle_ms": N, "keep_alive": N or None}

    def set_lazy(self, listener, idle_ms, keep_alive):
        with self.lock:
            if idle_ms is None and keep_alive is None:
                self.lazy.pop(listener, None)
            else:
                self.lazy[listener] = {"idle_ms": idle_ms, "keep_alive": keep_alive}

    def lazy_for(self, listener):
        with self.lock:
            return self.lazy.get(listener)

    def count(self, table, listener):
        with self.lock:
            table[listener] = table.get(listener, 0) + 1

    def set_idle(self, number, listener, conn):
        with self.lock:
            self.idle[number] = (listener, conn)

    def set_busy(self, number):
        with self.lock:
            self.idle.pop(number, None)

    def close_idle(self, listener=None):
        """Closes the idle connections (of one listener, or all); their count."""
        with self.lock:
            chosen = [(number, conn) for number, (name, conn) in self.idle.items()
                      if listener in (None, name)]
            for number, _ in chosen:
                del self.idle[number]
        for _, conn in chosen:
            try:
                # The plain socket's shutdown (an SSL socket's own would drop its
                # TLS state under the thread that reads it): the client sees the close.
                socket.socket.shutdown(conn, socket.SHUT_RDWR)
            except OSError:
                pass
        return len(chosen)

    def snapshot(self):
        with self.lock:
            idle = {}
            for name, _ in self.idle.values():
                idle[name] = idle.get(name, 0) + 1
            return {"accepted": dict(self.accepted), "handshakes": dict(self.handshakes), "idle": idle,
                    "lost": dict(self.lost)}

    def reset(self):
        with self.lock:
            self.accepted.clear()
            self.handshakes.clear()
            self.lost.clear()
            self.lazy.clear()


CONNECTIONS = ConnectionRecord()

_handshake = threading.local()


def _remember_server_name(ssl_object, server_name, context):
    _handshake.sni = server_name


class Listener:
    def __init__(self, exchange, name, context, silent=False):
        self.exchange = exchange
        self.name = name
        self.context = context
        self.silent = silent  # accepts, reads and never answers (not even a TLS handshake)
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(64)
        self.port = self.socket.getsockname()[1]

    def start(self):
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.socket.accept()
            except OSError:
                return
            connection_id = next(self.exchange.connection_ids)
            CONNECTIONS.count(CONNECTIONS.accepted, self.name)
            threading.Thread(target=self._serve, args=(conn, connection_id), daemon=True).start()

    def _serve(self, conn, connection_id):
        sni = ""
        try:
            if self.silent:
                conn.settimeout(None)
                while conn.recv(65536):
                    pass
                return
            conn.settimeout(IDLE_SECONDS)
            # Small writes (session tickets, then the reply) must not wait for ACKs.
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            if self.context:
                _handshake.sni = ""
                conn = self.context.wrap_socket(conn, server_side=True, do_handshake_on_connect=False)
                conn.do_handshake()
                sni = _handshake.sni
                CONNECTIONS.count(CONNECTIONS.handshakes, self.name)
            buffered = b""
            last_reply = None  # monotonic time the last reply on this connection was sent
            while True:
                if not buffered:
                    CONNECTIONS.set_idle(connection_id, self.name, conn)
                parsed = _read_request(conn, buffered)
                CONNECTIONS.set_busy(connection_id)
                if parsed is None:
                    return
                head, request_line, headers, body, buffered = parsed
                request = Request(self.name, connection_id, sni, head, request_line, headers, body)
                self.exchange.record(request)
                lazy = CONNECTIONS.lazy_for(self.name)
                if (lazy and lazy.get("idle_ms") is not None and last_reply is not None
                        and (time.monotonic() - last_reply) * 1000.0 > lazy["idle_ms"]):
                    CONNECTIONS.count(CONNECTIONS.lost, self.name)
                    return
                script = self.exchange.reply_for(request)
                if lazy and lazy.get("keep_alive") is not None:
                    script = dict(script)
                    script["headers"] = list(script.get("headers") or []) + [
                        ["Keep-Alive", "timeout=%d" % lazy["keep_alive"]]]
                if not _answer(conn, script):
                    return
                last_reply = time.monotonic()
        except (OSError, ssl.SSLError, ValueError) as error:
            log("connection %d on %s: %s" % (connection_id, self.name, error))
        finally:
            CONNECTIONS.set_busy(connection_id)
            try:
                conn.close()
            except OSError:
                pass


def _read_request(conn, buffered):
    """Reads one request; None when the connection ends first."""
    data = buffered
    while True:
        end = data.find(b"\r\n\r\n")
        if end >= 0:
            head_end = end + 4
            break
        end = data.find(b"\n\n")
        if end >= 0:
            head_end = end + 2
            break
        if len(data) > MAX_HEAD:
            raise ValueError("request head too long")
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    head = data[:head_end]
    lines = head.decode("latin-1").replace("\r\n", "\n").split("\n")
    request_line = lines[0]
    headers = []
    for line in lines[1:]:
        if not line:
            continue
        name, _, value = line.partition(":")
        headers.append((name.strip(), value.strip()))
    length = 0
    for name, value in headers:
        if name.lower() == "content-length":
            length = int(value)
    if length > MAX_BODY:
        raise ValueError("request body too long")
    rest = data[head_end:]
    while len(rest) < length:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        rest += chunk
    return head, request_line, headers, rest[:length], rest[length:]


def _answer(conn, script):
    """Sends the reply; False when the connection is to end."""
    if script.get("delay_ms"):
        time.sleep(float(script["delay_ms"]) / 1000.0)
    if script.get("wait_for"):
        script["wait_for"].wait(30)
    action = script.get("action", "reply")
    if action == "drop":
        return False
    if action == "reset":
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        return False
    if action == "silent":
        conn.settimeout(None)
        try:
            while conn.recv(65536):
                pass
        except (OSError, ssl.SSLError):
            pass
        return False
    data, close = replies.render(script)
    replies.send(conn, data, script)
    return not close


def log(text):
    os.write(2, ("fake_exchange: %s\n" % text).encode("utf-8", "replace"))
