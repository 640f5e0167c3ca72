#!/usr/bin/env python3
"""The loopback gateway in a real browser: only the user's own pages reach the
request interface.

Runs the real program against the fake exchange, opens the address the program
prints (with its key) in headless Chromium and, from that page, reads
/api/checklogin and logs in. Then a page served by a second local server on
another port tries, with fetch and with form posts, /api/placeBets and
/api/logout/, directly and hidden in a static URL's query. Nothing of it may
reach the request interface: the fake exchange receives no order and no logout,
the session stays, and the message log holds no trace of the forged bet. That
page then frames the ladder page, which must not load in the frame; and it
sends the browser to a third local listener (on 127.0.0.1 and on localhost),
which redirects it to itself and records the cookies the browser sends: none
of them opens the request interface, even to a client that knows the
gateway's address. The user's own page then places a bet and logs out, to show
that the checks can see them.

    gateway_browser_test.py <quillon program> <source folder>

Exits 0 on success, 1 on failure, and 77 (skipped) when Chromium is not
installed. Every wait is bounded; the whole run takes some seconds.
"""

import http.client
import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

SKIPPED = 77
STEP_SECONDS = 30
FORGED = "forged-by-another-site"
OWN = "placed-by-the-users-page"


class Failure(Exception):
    pass


def check(condition, text):
    if not condition:
        raise Failure(text)


def wait_until(what, probe, seconds=STEP_SECONDS):
    deadline = time.monotonic() + seconds
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.05)


def find_chromium():
    for candidate in (os.environ.get("QLN_CHROMIUM"), shutil.which("chromium"), "/usr/bin/chromium"):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    return None


class FakeExchange:
    """tests/fake_exchange/fake_exchange.py as a child, driven over its pipes."""

    def __init__(self, source, workdir):
        script = os.path.join(source, "tests", "fake_exchange", "fake_exchange.py")
        self.process = subprocess.Popen(
            [sys.executable, script, "--workdir", workdir],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        words = self._line().split()
        check(words and words[0] == "READY", "the fake exchange did not start")
        self.values = dict(word.split("=", 1) for word in words[1:])

    def _line(self):
        return self.process.stdout.readline().decode("utf-8").rstrip("\n")

    def command(self, text):
        self.process.stdin.write(text.encode("utf-8") + b"\n")
        self.process.stdin.flush()
        return self._line()

    def targets(self):
        """The targets of every request received so far."""
        self.process.stdin.write(b"requests\n")
        self.process.stdin.flush()
        targets = []
        while True:
            line = self._line()
            if not line.startswith("REQUEST "):
                return targets
            fields = []
            for _ in range(int(line.split()[1])):
                length = b""
                while not length.endswith(b":"):
                    length += self.process.stdout.read(1)
                fields.append(self.process.stdout.read(int(length[:-1]) + 1)[:-1])
            targets.append(fields[4].decode("utf-8", "replace"))

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Program:
    """The quillon program with its output in a file."""

    def __init__(self, program, resources, folder, environment):
        self.output = os.path.join(folder, "stdout")
        with open(self.output, "wb") as out:
            self.process = subprocess.Popen(
                [program, "--gateway-port=0", "--resources-dir=" + resources],
                stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=environment)

    def address(self):
        def printed():
            check(self.process.poll() is None, "the program ended early:\n" + self.text())
            for word in self.text().split():
                if word.startswith("http://"):
                    return word
            return None
        return wait_until("the program's page address", printed)

    def text(self):
        with open(self.output, "rb") as out:
            return out.read().decode("utf-8", "replace")

    def close(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class OtherSite:
    """A second local server, on a port of its own, serving pages by path
    ("/page.html" is `page`). As a listener that steals: "/bounce" redirects to
    "/steal", and every request records the Cookie headers it carried."""

    def __init__(self, page, pages=None):
        bodies = {"/page.html": page.encode("utf-8")}
        for path, text in (pages or {}).items():
            bodies[path] = text.encode("utf-8")
        self.seen = []  # (Host, [Cookie headers]) of every request
        seen = self.seen

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                path = self.path.split("?")[0]
                seen.append((path, self.headers.get("Host", ""), self.headers.get_all("Cookie") or []))
                if path == "/bounce":
                    self.send_response(302)
                    self.send_header("Location", "/steal")
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                body = bodies.get(path, b"<!doctype html><title>taken</title>")
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.url = "http://127.0.0.1:%d/page.html" % self.port
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Chromium:
    """Headless Chromium driven over its DevTools pipe (file descriptors 3 and 4)."""

    def __init__(self, binary, folder):
        to_browser_read, self.to_browser = os.pipe()
        self.from_browser, from_browser_write = os.pipe()

        def arrange():
            # The pipe's ends become descriptors 3 and 4 in the browser.
            import fcntl
            read_end = fcntl.fcntl(to_browser_read, fcntl.F_DUPFD, 10)
            write_end = fcntl.fcntl(from_browser_write, fcntl.F_DUPFD, 10)
            os.dup2(read_end, 3)
            os.dup2(write_end, 4)

        flags = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-extensions", "--disable-dev-shm-usage", "--password-store=basic",
                 "--mute-audio", "--user-data-dir=" + os.path.join(folder, "profile"),
                 "--remote-debugging-pipe", "about:blank"]
        self.log = open(os.path.join(folder, "chromium.log"), "wb")
        self.process = subprocess.Popen([binary] + flags, stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=subprocess.STDOUT, pass_fds=(3, 4), preexec_fn=arrange)
        os.close(to_browser_read)
        os.close(from_browser_write)
        self.next_id = 0
        self.replies = {}
        self.lock = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]

    def _read(self):
        pending = b""
        while True:
            try:
                chunk = os.read(self.from_browser, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                with self.lock:
                    self.replies[None] = "closed"
                    self.lock.notify_all()
                return
            pending += chunk
            while b"\0" in pending:
                message, pending = pending.split(b"\0", 1)
                reply = json.loads(message)
                if "id" in reply:
                    with self.lock:
                        self.replies[reply["id"]] = reply
                        self.lock.notify_all()

    def call(self, method, params=None, session=None, seconds=STEP_SECONDS):
        with self.lock:
            self.next_id += 1
            number = self.next_id
        message = {"id": number, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode("utf-8") + b"\0")
        deadline = time.monotonic() + seconds
        with self.lock:
            while number not in self.replies:
                left = deadline - time.monotonic()
                if None in self.replies or left <= 0:
                    raise Failure("Chromium did not answer " + method)
                self.lock.wait(left)
            reply = self.replies.pop(number)
        if "error" in reply:
            raise Failure("%s: %s" % (method, reply["error"]))
        return reply["result"]

    def evaluate(self, expression):
        """The value of a JavaScript expression in the page (promises awaited)."""
        result = self.call("Runtime.evaluate", {"expression": expression, "awaitPromise": True,
                                                "returnByValue": True}, self.session)
        if "exceptionDetails" in result:
            raise Failure("the page's script failed: %s" % json.dumps(result["exceptionDetails"])[:500])
        return result["result"].get("value")

    def frame_address(self):
        """Where the current page's one frame is, as its own document says (an
        error page's address when the frame was refused)."""
        for target in self.call("Target.getTargets")["targetInfos"]:
            if target["type"] != "iframe":
                continue
            session = self.call("Target.attachToTarget", {"targetId": target["targetId"], "flatten": True})[
                "sessionId"]
            result = self.call("Runtime.evaluate", {"expression": "location.href", "returnByValue": True},
                               session)
            self.call("Target.detachFromTarget", {"sessionId": session})
            return result["result"].get("value")
        # A frame of the same site shares the page's process and is no target of its own.
        children = self.call("Page.getFrameTree", {}, self.session)["frameTree"].get("childFrames", [])
        if not children:
            return None
        frame = children[0]["frame"]
        return "chrome-error://" if frame.get("unreachableUrl") else frame["url"]

    def open(self, url):
        """Navigates and waits until the page (after any redirect) has loaded."""
        # The old document may still answer for a moment: it is marked, and only
        # an unmarked, loaded document counts.
        self.evaluate("window.qlnOldPage = true")
        self.call("Page.navigate", {"url": url}, self.session)

        def loaded():
            # An evaluation the navigation overtakes (the old document goes, or a redirect
            # replaces the new one) is answered with an error: not loaded yet.
            try:
                return self.evaluate("!window.qlnOldPage && document.readyState === 'complete' ? location.href : ''")
            except Failure as failure:
                if "Inspected target navigated or closed" in str(failure):
                    return ""
                raise
        return wait_until("the page " + url, loaded)

    def close(self):
        try:
            self.call("Browser.close", seconds=5)
        except Failure:
            pass
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        for fd in (self.to_browser, self.from_browser):
            try:
                os.close(fd)
            except OSError:
                pass
        self.log.close()


def bet(actionlog):
    tools = {"active": 0, "type": "H", "ticks": 0, "percent": 0, "ticksorpercent": "T"}
    return json.dumps({"bets": {"market": "1x5", "selection": "42", "side": "back", "price": "3",
                                "betsize": "2", "staketype": "S", "category": "original", "persist": "0",
                                "ordertype": "LIMIT", "actionlog": actionlog, "tickoffset": tools,
                                "stoploss": tools, "fillorkill": {"active": 0, "seconds": 0}}})


# A page on another site: every way it has to reach the gateway's request
# interface. It cannot read the answers; it records only that each try ended.
OTHER_PAGE = """<!doctype html>
<html><head><title>another site</title></head><body>
<script>
const gateway = "GATEWAY";
const form = {bets: BETS};
const targets = ["/api/placeBets", "/api/logout/",
                 "/x?https://quillon.internal/api/placeBets",
                 "/x?https://quillon.internal/api/logout/",
                 "/QuillonResources/ladder.html?https://quillon.internal/api/logout/"];
function formPost(target) {
  return new Promise(resolve => {
    const name = "frame" + Math.random().toString(36).slice(2);
    const frame = document.createElement("iframe");
    frame.name = name;
    document.body.appendChild(frame);
    frame.onload = () => resolve("form " + target + " loaded");
    setTimeout(() => resolve("form " + target + " timed out"), 10000);
    const sent = document.createElement("form");
    sent.method = "POST";
    sent.action = gateway + target;
    sent.target = name;
    for (const key in form) {
      const input = document.createElement("input");
      input.name = key;
      input.value = form[key];
      sent.appendChild(input);
    }
    document.body.appendChild(sent);
    sent.submit();
  });
}
window.attack = (async () => {
  const done = [];
  for (const target of targets) {
    for (const options of [{method: "POST", mode: "no-cors", credentials: "include",
                            body: new URLSearchParams(form)},
                           {mode: "no-cors", credentials: "include"}]) {
      try { await fetch(gateway + target, options); done.push("fetch " + target + " answered"); }
      catch (error) { done.push("fetch " + target + " failed"); }
    }
    done.push(await formPost(target));
  }
  return done;
})();
</script></body></html>
"""

# A page on another site that frames the user's ladder page (a framed ladder
# turns disguised clicks into bets).
FRAMING_PAGE = """<!doctype html>
<html><head><title>another site</title></head><body>
<iframe src="GATEWAY/QuillonResources/ladder.html" onload="window.frameLoaded = true"></iframe>
</body></html>
"""

# A page on another site that sends the browser to another local listener.
BOUNCING_PAGE = """<!doctype html>
<html><head><title>another site</title></head><body>
<script>location.href = new URLSearchParams(location.search).get("to");</script>
</body></html>
"""

OWN_PAGE = """<!doctype html>
<html><head><title>the user's page</title></head><body>Quillon</body></html>
"""


def api(browser, path, form=None):
    """An interface request from the current page: [status, body]."""
    options = "{}"
    if form is not None:
        options = "{method: 'POST', body: new URLSearchParams(%s)}" % json.dumps(form)
    return browser.evaluate(
        "fetch(%s, %s).then(async r => [r.status, await r.text()])" % (json.dumps(path), options))


def gateway_status(gateway, path, cookies):
    """The status of a request to the gateway from a plain client that names
    the gateway's own host and sends the given Cookie headers."""
    authority = gateway[len("http://"):]
    connection = http.client.HTTPConnection("127.0.0.1", int(authority.rsplit(":", 1)[1]), timeout=STEP_SECONDS)
    try:
        connection.putrequest("GET", path, skip_host=True, skip_accept_encoding=True)
        connection.putheader("Host", authority)
        for cookie in cookies:
            connection.putheader("Cookie", cookie)
        connection.endheaders()
        return connection.getresponse().status
    finally:
        connection.close()


def run(program, source, chromium, folder):
    resources = os.path.join(folder, "resources")
    os.makedirs(os.path.join(resources, "QuillonResources"))
    for name in ("mime.xml", "avgracetimes.json", "bfpricerestrictions.json"):
        shutil.copy(os.path.join(source, "resources", "QuillonResources", name),
                    os.path.join(resources, "QuillonResources", name))
    with open(os.path.join(resources, "QuillonResources", "ladder.html"), "w") as page:
        page.write(OWN_PAGE)

    closers = []
    try:
        fake = FakeExchange(source, os.path.join(folder, "fake"))
        closers.append(fake.close)
        exchange = "https://localhost:" + fake.values["tls"]
        environment = dict(os.environ)
        for name in ("QLN_IDENTITY_URL", "QLN_API_URL", "QLN_CLOUD_URL"):
            environment.pop(name, None)
        environment.update({
            "HOME": os.path.join(folder, "home"), "XDG_DATA_HOME": os.path.join(folder, "data"),
            "QLN_CA_FILE": fake.values["ca"], "QLN_IDENTITY_URL": exchange, "QLN_API_URL": exchange,
            "QLN_NAVIGATION_URL": exchange + "/exchange/betting/rest/v1/en/navigation/menu.json",
            # No stream service: the streams fail locally and retry.
            "QLN_STREAM_URL": "https://127.0.0.1:9"})
        environment.pop("QLN_CLOUD_URL", None)
        os.makedirs(environment["HOME"])
        quillon = Program(program, resources, folder, environment)
        closers.append(quillon.close)
        address = quillon.address()
        gateway = address[:address.index("/", len("http://"))]
        browser = Chromium(chromium, folder)
        closers.append(browser.close)

        # The user's own page: the printed address, then its key is gone from it.
        landed = browser.open(address)
        check(landed.startswith(gateway + "/QuillonResources/ladder.html"), "landed on " + landed)
        check("qln_key" not in landed, "the key stayed in the address: " + landed)
        check(browser.evaluate("document.cookie") == "", "the session cookie is readable by scripts")
        # A page and its files need the session, which the browser sends them.
        check(browser.evaluate("document.title") == "the user's page", "the page itself was refused")
        check(api(browser, "/QuillonResources/mime.xml")[0] == 200, "the page's files were refused")
        check(api(browser, "/api/checklogin") == [200, '{ "respCode": 1 }'],
              "the user's page could not read /api/checklogin")
        status, text = api(browser, "/api/login/quillon-eur/euro")
        check(status == 200 and '"respCode": 0' in text, "the login failed: %s %s" % (status, text))
        check('"loginStatus": "SUCCESS"' in api(browser, "/api/checklogin")[1], "not logged in")

        # Another site's page tries everything it can.
        other = OtherSite(OTHER_PAGE.replace("GATEWAY", gateway).replace("BETS", json.dumps(bet(FORGED))))
        closers.append(other.close)
        check(fake.command("clear") == "OK", "the fake exchange did not clear its record")
        browser.open(other.url)
        tries = browser.evaluate("window.attack")
        check(len(tries) == 15 and not any("timed out" in each for each in tries),
              "the other site's tries did not all end: %s" % tries)

        # Nothing reached the request interface.
        reached = [target for target in fake.targets()
                   if "placeOrders" in target or "cancelOrders" in target or target.startswith("/api/logout")]
        check(not reached, "the other site's requests reached the exchange: %s" % reached)
        browser.open(gateway + "/QuillonResources/ladder.html")
        check('"loginStatus": "SUCCESS"' in api(browser, "/api/checklogin")[1],
              "the other site logged the user out")
        check(FORGED not in api(browser, "/api/messages/get/")[1],
              "the other site's bet reached the program")

        # The other site cannot frame the ladder page.
        framing = OtherSite(FRAMING_PAGE.replace("GATEWAY", gateway), {"/bounce.html": BOUNCING_PAGE})
        closers.append(framing.close)
        browser.open(framing.url)
        wait_until("the frame's load", lambda: browser.evaluate("window.frameLoaded === true"))
        framed = browser.frame_address()
        check(framed is not None and not framed.startswith(gateway),
              "another site framed the ladder page: %s" % framed)

        # The other site sends the browser to another local listener, which
        # sends it on to itself: nothing the browser gives it opens /api/.
        listener = OtherSite("")
        closers.append(listener.close)
        for host in ("127.0.0.1", "localhost"):
            target = "http://%s:%d/bounce" % (host, listener.port)
            browser.open("http://127.0.0.1:%d/bounce.html?to=%s" % (framing.port, target))
            wait_until("the bounce to " + host,
                       lambda: any(path == "/steal" and seen_host.startswith(host)
                                   for path, seen_host, _ in listener.seen))
        for path, seen_host, cookies in listener.seen:
            status = gateway_status(gateway, "/api/checklogin", cookies)
            check(status == 403, "what the browser sent to %s%s (%s) opened /api/: %d"
                  % (seen_host, path, "; ".join(cookies) or "no cookie", status))
        browser.open(gateway + "/QuillonResources/ladder.html")
        check('"loginStatus": "SUCCESS"' in api(browser, "/api/checklogin")[1], "the session was lost")

        # The user's own page can do both, and the checks above would have seen it.
        check(api(browser, "/api/placeBets", {"bets": bet(OWN)})[0] == 200, "the user's bet was refused")
        check(OWN in api(browser, "/api/messages/get/")[1], "the user's bet left no trace")
        check(api(browser, "/api/logout/")[0] == 200, "the user's logout was refused")
        check(any(target.startswith("/api/logout") for target in fake.targets()),
              "the user's logout did not reach the exchange")
        check(api(browser, "/api/checklogin") == [200, '{ "respCode": 1 }'], "still logged in")
    finally:
        for close in reversed(closers):
            close()


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    chromium = find_chromium()
    if chromium is None:
        print("SKIPPED: Chromium is not installed (Debian package \"chromium\"; scripts/test.sh installs it).")
        return SKIPPED
    folder = tempfile.mkdtemp(prefix="qln-browser-")
    try:
        run(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), chromium, folder)
    except Failure as failure:
        print("FAILED: %s" % failure)
        log = os.path.join(folder, "stdout")
        if os.path.exists(log):
            with open(log, "rb") as text:
                print("--- the program's output (last lines)")
                print(b"\n".join(text.read().splitlines()[-30:]).decode("utf-8", "replace"))
        return 1
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print("PASSED: only the user's own pages reached the request interface; no other site framed them "
          "or took their session")
    return 0


if __name__ == "__main__":
    sys.exit(main())
