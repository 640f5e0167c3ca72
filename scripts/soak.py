#!/usr/bin/env python3
"""A memory soak of the program against the local fake exchange.

Starts tests/fake_exchange/fake_exchange.py and the program, trades the printed
address's key for the session cookie as a browser does, logs in and opens a few
markets. Then, for the whole run: price changes are pushed on the market stream
(--changes a second, spread over the markets), several pollers ask for the
delta, the messages and the current orders at 4 Hz each, and a bet is placed
every --bet-every seconds; each earlier bet is then matched at the fake (one in
three) or cancelled. Every --sample seconds it records the program's resident
memory (VmRSS; with --quiet-samples after 2.5 s without load, so that no reply
is in flight) and, with --heap, the allocator's bytes in use (read inside the
program by a small library it builds with cc and preloads), and prints it. At
the end it prints the growth per minute and per bet from the start, then the
same after the warm-up (--warm-up minutes, 2 by default: the start-up's own
growth, first pages, connections and the first bets' one-off structures, is not
a bet's), over at most the last 10 minutes (between the end samples, and
fitted over all of them), and compares that resident growth per bet with the
budget of about 10 kB a bet (docs/architecture.md, Memory). --bet-every 0 is
the control run without bets: the price changes and polls alone grow resident
memory too, and its judged RSS growth a minute, given as --control-kb-a-minute
to a run with bets, is taken out before the growth is shared among the bets.
--heaptrack runs the program under heaptrack.

    python3 scripts/soak.py [--program build/program/quillon] [--minutes 15]
                            [--bet-every 10] [--changes 40] [--pollers 6]
                            [--sample 30] [--heap] [--quiet-samples]
                            [--heaptrack] [--per-bet-kb 10] [--warm-up 2]
                            [--control-kb-a-minute 0]

Standard library only; nothing leaves the machine. Exits 1 when growth per bet
after the warm-up exceeds --per-bet-kb, 2 when the run itself failed (or ended
within its warm-up).
"""

import argparse
import http.client
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STEP_SECONDS = 30
RECORDED = "1.197931750"  # the fake's recorded race: its first stream image has prices
# Markets the fake's catalogue knows besides the recorded race: (id, selection ids).
OTHER_MARKETS = [("1.125875592", [6412775, 6412776, 58805]), ("1.125875600", [99, 100]),
                 ("1.900000004", [2001, 2002])]
LADDER = [(2.0, 0.01), (3.0, 0.02), (4.0, 0.05), (6.0, 0.1), (10.0, 0.2), (20.0, 0.5), (30.0, 1.0),
          (50.0, 2.0), (100.0, 5.0), (1000.0, 10.0)]


# With --heap the program runs with this small library preloaded: a thread of its
# own writes the allocator's bytes in use (every arena, and blocks mapped on their
# own) to a file once a second. It reads the allocator from inside, so the
# program is never stopped.
HEAP_READER = r"""
#include <malloc.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void* report(void* path) {
    char temporary[4096];
    snprintf(temporary, sizeof temporary, "%s.new", (const char*)path);
    for (;;) {
        struct mallinfo2 info = mallinfo2();
        FILE* out = fopen(temporary, "w");
        if (out) {
            fprintf(out, "%zu\n", info.uordblks + info.hblkhd);
            fclose(out);
            rename(temporary, (const char*)path);
        }
        sleep(1);
    }
    return NULL;
}

__attribute__((constructor)) static void start(void) {
    const char* name = getenv("QLN_SOAK_HEAP_FILE");
    if (!name) return;
    /* The program's own children (if any) neither inherit the path nor write. */
    char* path = strdup(name);
    unsetenv("QLN_SOAK_HEAP_FILE");
    unsetenv("LD_PRELOAD");
    pthread_t thread;
    if (path && pthread_create(&thread, NULL, report, path) == 0) pthread_detach(thread);
}
"""


class Failure(Exception):
    pass


def wait_until(what, probe, seconds=STEP_SECONDS):
    deadline = time.monotonic() + seconds
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.05)


def ladder_prices(low, high):
    """The ladder's prices from low to high."""
    prices, price = [], 1.01
    while price <= high + 1e-9:
        if price >= low - 1e-9:
            prices.append(round(price, 2))
        step = next(tick for top, tick in LADDER if price < top - 1e-9)
        price = round(price + step, 2)
    return prices


def slope(xs, ys):
    """The least-squares slope of ys over xs (0 when xs do not vary)."""
    mean_x, mean_y = sum(xs) / len(xs), sum(ys) / len(ys)
    spread = sum((x - mean_x) ** 2 for x in xs)
    return sum((x - mean_x) * (y - mean_y) for x, y in zip(xs, ys)) / spread if spread else 0.0


class FakeExchange:
    """The fake exchange as a child (it ends when its standard input closes),
    and its plain HTTP test controls."""

    def __init__(self, workdir):
        script = os.path.join(TOP, "tests", "fake_exchange", "fake_exchange.py")
        self.log = open(os.path.join(workdir, "fake.log"), "wb")
        self.process = subprocess.Popen([sys.executable, script, "--workdir", os.path.join(workdir, "fake")],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log)
        words = self.process.stdout.readline().decode("utf-8").split()
        if not words or words[0] != "READY":
            raise Failure("the fake exchange did not start (see %s)" % self.log.name)
        self.values = dict(word.split("=", 1) for word in words[1:])
        self.workdir = os.path.join(workdir, "fake")
        self.local = threading.local()

    def control(self, path, body=None):
        """A test control: POST with a JSON body, GET without; the JSON answer."""
        connection = getattr(self.local, "connection", None)
        if connection is None:
            connection = http.client.HTTPConnection("127.0.0.1", int(self.values["plain"]), timeout=STEP_SECONDS)
            self.local.connection = connection
        try:
            if body is None:
                connection.request("GET", path)
            else:
                connection.request("POST", path, json.dumps(body), {"Content-Type": "application/json"})
            reply = connection.getresponse()
            data = reply.read()
        except (OSError, http.client.HTTPException):
            connection.close()
            self.local.connection = None
            raise
        return reply.status, json.loads(data) if data else None

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


class Program:
    """The program with its output (standard output and error) in a file."""

    def __init__(self, command, workdir, environment):
        self.output = os.path.join(workdir, "program.log")
        with open(self.output, "wb") as out:
            self.process = subprocess.Popen(command + ["--gateway-port=0"], stdout=out, stderr=subprocess.STDOUT,
                                            stdin=subprocess.DEVNULL, env=environment)

    def text(self):
        with open(self.output, "rb") as out:
            return out.read().decode("utf-8", "replace")

    def address(self):
        def printed():
            if self.process.poll() is not None:
                raise Failure("the program ended early:\n" + self.text()[-3000:])
            return next((word for word in self.text().split() if word.startswith("http://")), None)
        return wait_until("the program's page address", printed)

    def close(self, pid=None):
        if pid is not None and self.process.poll() is None:
            # Under heaptrack: killed, so that what it reports as never freed is
            # what the program held at the end of the soak.
            os.kill(pid, signal.SIGKILL)
            self.process.wait(120)
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Page:
    """One page of the program in a browser: a kept-alive connection to the
    gateway under the run's host name, with the session cookie, marked as the
    gateway's own site."""

    def __init__(self, authority, cookie):
        self.authority = authority
        self.cookie = cookie
        self.connection = None

    def get(self, path, form=None):
        """[status, body text]; a POST when `form` is given."""
        for attempt in (0, 1):
            if self.connection is None:
                port = int(self.authority.rsplit(":", 1)[1])
                self.connection = http.client.HTTPConnection("127.0.0.1", port, timeout=STEP_SECONDS)
            headers = {"Host": self.authority, "Cookie": self.cookie, "Sec-Fetch-Site": "same-origin"}
            body = None
            if form is not None:
                body = urllib.parse.urlencode(form)
                headers["Origin"] = "http://" + self.authority
                headers["Content-Type"] = "application/x-www-form-urlencoded"
            try:
                self.connection.request("POST" if form is not None else "GET", path, body, headers)
                reply = self.connection.getresponse()
                return reply.status, reply.read().decode("utf-8", "replace")
            except (OSError, http.client.HTTPException):
                self.connection.close()
                self.connection = None
                if attempt:
                    raise

    def api(self, path, form=None):
        """An interface answer as JSON; Failure unless status 200."""
        status, text = self.get(path, form)
        if status != 200:
            raise Failure("%s answered %d: %s" % (path, status, text[:300]))
        return json.loads(text)


def session_cookie(address):
    """Trades the printed address's key for the session cookie: (authority, cookie)."""
    parsed = urllib.parse.urlsplit(address)
    connection = http.client.HTTPConnection("127.0.0.1", parsed.port, timeout=STEP_SECONDS)
    try:
        target = parsed.path + ("?" + parsed.query if parsed.query else "")
        connection.request("GET", target, headers={"Host": parsed.netloc, "Sec-Fetch-Site": "none"})
        reply = connection.getresponse()
        reply.read()
        cookie = reply.getheader("Set-Cookie", "")
    finally:
        connection.close()
    if reply.status != 303 or not cookie:
        raise Failure("the key was not traded for a session (status %d)" % reply.status)
    return parsed.netloc, cookie.split(";", 1)[0]


def market_image(market_id, selections):
    """A first stream image of an open market with prices for every runner."""
    runners = [{"status": "ACTIVE", "sortPriority": i + 1, "id": s} for i, s in enumerate(selections)]
    definition = {"bspMarket": False, "turnInPlayEnabled": True, "persistenceEnabled": True, "marketBaseRate": 5,
                  "eventId": "2" + market_id[-7:], "eventTypeId": "1", "numberOfWinners": 1, "bettingType": "ODDS",
                  "marketType": "MATCH_ODDS", "marketTime": "2030-06-01T14:30:00.000Z",
                  "suspendTime": "2030-06-01T14:30:00.000Z", "bspReconciled": False, "complete": True,
                  "inPlay": False, "crossMatching": True, "runnersVoidable": False,
                  "numberOfActiveRunners": len(selections), "betDelay": 0, "status": "OPEN", "runners": runners,
                  "regulators": ["MR_INT"], "discountAllowed": True, "timezone": "Europe/London",
                  "openDate": "2030-06-01T14:30:00.000Z", "version": 1,
                  "priceLadderDefinition": {"type": "CLASSIC"}}
    rc = [{"id": s, "atb": [[2.5, 10], [2.48, 20]], "atl": [[2.52, 10], [2.54, 20]], "ltp": 2.5, "tv": 100}
          for s in selections]
    return {"id": market_id, "marketDefinition": definition, "rc": rc, "img": True}


class Soak:
    def __init__(self, options, workdir):
        self.options = options
        self.workdir = workdir
        self.stop = threading.Event()
        self.hush = threading.Event()  # set while a quiet sample is taken
        self.lock = threading.Lock()
        self.counts = {"changes": 0, "polls": 0, "poll_failures": 0, "bets": 0, "matched": 0, "cancelled": 0}
        self.errors = []
        self.samples = []  # (seconds, rss kB, heap bytes or None, bets so far)

    def count(self, name, by=1):
        with self.lock:
            self.counts[name] += by

    def note(self, text):
        with self.lock:
            if len(self.errors) < 50:
                self.errors.append("%7.1f s  %s" % (time.monotonic() - self.started, text))

    def start(self):
        self.fake = FakeExchange(self.workdir)
        status, reply = self.fake.control("/_stream/listen", {"workdir": self.fake.workdir})
        if status != 200:
            raise Failure("the fake's stream did not start")
        stream = reply["port"]
        with open(os.path.join(TOP, "tests", "data", "exchange", "replay", RECORDED)) as recording:
            first = json.loads(recording.readline())
        images = {change["id"]: change for change in first["mc"]}
        self.markets = [(RECORDED, [r["id"] for r in images[RECORDED]["marketDefinition"]["runners"]])]
        self.markets += OTHER_MARKETS[:max(0, self.options.markets - 1)]
        for market_id, selections in self.markets[1:]:
            images[market_id] = market_image(market_id, selections)
        self.fake.control("/_stream/configure", {"market_images": images, "orders_follow_book": True})

        exchange = "https://localhost:" + self.fake.values["tls"]
        environment = dict(os.environ)
        for name in list(environment):
            if name.startswith("QLN_"):
                del environment[name]
        home = os.path.join(self.workdir, "home")
        os.makedirs(home)
        environment.update({
            "HOME": home, "XDG_DATA_HOME": os.path.join(self.workdir, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.workdir, "config"),
            "QLN_CA_FILE": self.fake.values["ca"], "QLN_IDENTITY_URL": exchange, "QLN_API_URL": exchange,
            "QLN_NAVIGATION_URL": exchange + "/exchange/betting/rest/v1/en/navigation/menu.json",
            "QLN_STREAM_URL": "https://localhost:%d" % stream, "QLN_APP_KEY": "qln-test-app-key"})
        command = [os.path.abspath(self.options.program)]
        if self.options.heap:
            environment.update(self.heap_reader())
        if self.options.heaptrack:
            command = ["heaptrack", "-o", os.path.join(self.workdir, "heaptrack")] + command
        self.program = Program(command, self.workdir, environment)
        self.authority, cookie = session_cookie(self.program.address())
        self.pid = self.program_pid()
        self.page = Page(self.authority, cookie)
        self.cookie = cookie
        login = self.page.api("/api/login/quillon/" + urllib.parse.quote("pa&ss=word 1", safe=""))
        if login.get("loginStatus") != "SUCCESS":
            raise Failure("the login failed: %s" % login)
        for market_id, _ in reversed(self.markets):  # the recorded race is opened last: the active one
            opened = self.page.api("/api/menuOpenMarket/" + market_id.replace(".", "x"))
            if opened.get("actionRequired") != "market-loaded":
                raise Failure("market %s did not open: %s" % (market_id, opened))
        wait_until("live prices", lambda: '"pricesLive": 1' in self.page.get("/api/getMarketDelta")[1])

    def heap_reader(self):
        """Builds the preloaded heap reader; the environment that loads it."""
        source = os.path.join(self.workdir, "heap_reader.c")
        library = os.path.join(self.workdir, "heap_reader.so")
        with open(source, "w") as out:
            out.write(HEAP_READER)
        built = subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", library, source, "-lpthread"],
                               capture_output=True, text=True)
        if built.returncode != 0:
            raise Failure("the heap reader did not build (--heap needs a C compiler):\n" + built.stderr)
        self.heap_file = os.path.join(self.workdir, "heap")
        return {"LD_PRELOAD": library, "QLN_SOAK_HEAP_FILE": self.heap_file}

    def heap_bytes(self):
        """The allocator's bytes in use, as the program last wrote them (at most a second old)."""
        try:
            with open(self.heap_file) as heap:
                return int(heap.read())
        except (OSError, ValueError):
            return None

    def program_pid(self):
        """The program's own process (heaptrack starts it as a child)."""
        pid = self.program.process.pid
        if not self.options.heaptrack:
            return pid
        name = os.path.basename(self.options.program)

        def child():
            for entry in filter(str.isdigit, os.listdir("/proc")):
                try:
                    with open("/proc/%s/comm" % entry) as comm:
                        if comm.read().strip() == name[:15] and self.descends(int(entry), pid):
                            return int(entry)
                except (OSError, IndexError, ValueError):
                    continue
            return None
        return wait_until("the program under heaptrack", child)

    @staticmethod
    def descends(pid, ancestor):
        while pid > 1:
            if pid == ancestor:
                return True
            with open("/proc/%d/stat" % pid) as stat:
                pid = int(stat.read().rsplit(")", 1)[1].split()[1])
        return False

    def rss_kb(self):
        with open("/proc/%d/status" % self.pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        raise Failure("no VmRSS for the program")

    # ---- the load ---------------------------------------------------------------

    def stream_targets(self):
        """market id -> (connection number, subscription id) of the market stream serving it."""
        status, reply = self.fake.control("/_stream/connections")
        targets = {}
        for connection in reply.get("connections", []) if status == 200 else []:
            if connection.get("open") and connection.get("kind") == "market":
                for market_id in connection.get("market_ids") or []:
                    targets[market_id] = (connection["number"], connection.get("sub_id"))
        return targets

    def push_prices(self):
        prices = ladder_prices(1.5, 6.0)
        interval = 1.0 / self.options.changes
        targets, refreshed, clock = {}, 0.0, 0
        wake = time.monotonic()
        while not self.stop.is_set():
            if self.wait_while_hushed():
                wake = time.monotonic()
            if time.monotonic() - refreshed > 5:
                targets, refreshed = self.stream_targets(), time.monotonic()
            market_id, selections = random.choice(self.markets)
            target = targets.get(market_id)
            if target:
                clock += 1
                middle = random.randrange(5, len(prices) - 5)
                runner = {"id": random.choice(selections),
                          "atb": [[prices[middle - 1], round(random.uniform(1, 500), 2)]],
                          "atl": [[prices[middle + 1], round(random.uniform(1, 500), 2)]],
                          "trd": [[prices[middle], round(random.uniform(1, 5000), 2)]], "ltp": prices[middle]}
                line = {"op": "mcm", "id": target[1], "clk": "SOAK%d" % clock, "pt": int(time.time() * 1000),
                        "mc": [{"id": market_id, "rc": [runner]}]}
                try:
                    _, reached = self.fake.control("/_stream/push", {"to": target[0], "lines": [line]})
                    if reached.get("reached"):
                        self.count("changes")
                    else:
                        self.note("a change of %s reached no stream" % market_id)
                except (OSError, http.client.HTTPException, ValueError) as error:
                    self.note("push: %s" % error)
            wake += interval
            self.stop.wait(max(0.0, wake - time.monotonic()))

    def poll(self, number):
        page = Page(self.authority, self.cookie)
        paths = ["/api/getMarketDelta", "/api/messages/get/", "/api/getCurrentOrders/"]
        wake = time.monotonic() + number * 0.25 / self.options.pollers
        while not self.stop.is_set():
            if self.wait_while_hushed():
                wake = time.monotonic()
            for path in paths:
                try:
                    status, _ = page.get(path)
                    self.count("polls" if status == 200 else "poll_failures")
                except (OSError, http.client.HTTPException) as error:
                    self.count("poll_failures")
                    self.note("poll %s: %s" % (path, error))
            wake += 0.25
            self.stop.wait(max(0.0, wake - time.monotonic()))

    def bet_form(self, selection, price):
        tools = {"active": 0, "type": "H", "ticks": 0, "percent": 0, "ticksorpercent": "T"}
        bet = {"market": RECORDED.replace(".", "x"), "selection": str(selection), "side": "back",
               "price": "%g" % price, "betsize": "2", "staketype": "S", "category": "original", "persist": "0",
               "ordertype": "LIMIT", "tickoffset": tools, "stoploss": tools,
               "fillorkill": {"active": 0, "seconds": 0}}
        return {"bets": json.dumps({"bets": [bet]})}

    def settle(self, bet_id, placed):
        """Matches one bet in three at the fake, cancels the others through the program."""
        if placed % 3 == 0:
            status, _ = self.fake.control("/_fake/orders/match", {"betId": bet_id, "size": 2})
            if status == 200:
                self.count("matched")
            else:
                self.note("match of %s refused" % bet_id)
        else:
            reply = self.page.api("/api/cancelBet", {"bets": json.dumps(
                {"bets": [{"marketId": RECORDED.replace(".", "x"), "betId": bet_id}]})})
            if reply.get("respCode") == 0:
                self.count("cancelled")
            else:
                self.note("cancel of %s: %s" % (bet_id, reply.get("respMsg")))

    def bet(self):
        selections = self.markets[0][1]
        prices = ladder_prices(3.0, 20.0)
        known, waiting, placed = set(), [], 0
        wake = time.monotonic()
        while not self.stop.is_set():
            if self.wait_while_hushed():
                wake = time.monotonic()
            try:
                for bet_id, number in waiting:
                    self.settle(bet_id, number)
                waiting = []
                reply = self.page.api("/api/placeBets", self.bet_form(random.choice(selections),
                                                                      random.choice(prices)))
                if reply.get("respCode") != 0:
                    self.note("bet refused: %s" % reply.get("respMsg"))
                else:
                    placed += 1
                    self.count("bets")
                    # Its id, once the fake has it: settled at the next turn.
                    deadline = time.monotonic() + 5
                    while time.monotonic() < deadline and not waiting:
                        _, book = self.fake.control("/_fake/orders/book")
                        fresh = [b["betId"] for b in book["bets"] if b["betId"] not in known]
                        known.update(fresh)
                        waiting = [(bet_id, placed) for bet_id in fresh]
                        if not waiting:
                            time.sleep(0.1)
                    if not waiting:
                        self.note("bet %d did not reach the fake" % placed)
            except (OSError, http.client.HTTPException, ValueError, Failure) as error:
                self.note("bet: %s" % error)
            wake += self.options.bet_every
            self.stop.wait(max(0.0, wake - time.monotonic()))

    def wait_while_hushed(self):
        """Waits while a quiet sample is taken; whether it waited."""
        waited = False
        while self.hush.is_set() and not self.stop.is_set():
            waited = True
            time.sleep(0.05)
        return waited

    def sample(self):
        if self.options.quiet_samples:
            # Nothing in flight: what is measured is what the program keeps.
            self.hush.set()
            time.sleep(2.5)
        heap = self.heap_bytes() if self.options.heap else None
        with self.lock:
            bets = self.counts["bets"]
        self.samples.append((time.monotonic() - self.started, self.rss_kb(), heap, bets))
        line = "%6.1f min  RSS %7d kB" % (self.samples[-1][0] / 60, self.samples[-1][1])
        if heap is not None:
            line += "  heap %7.0f kB" % (heap / 1024)
        self.hush.clear()
        print(line + "  bets %3d  load %s" % (bets, open("/proc/loadavg").read().split()[0]), flush=True)

    def run(self):
        self.started = time.monotonic()
        threads = [threading.Thread(target=self.push_prices, daemon=True)]
        if self.options.bet_every > 0:
            threads.append(threading.Thread(target=self.bet, daemon=True))
        threads += [threading.Thread(target=self.poll, args=(n,), daemon=True) for n in range(self.options.pollers)]
        for thread in threads:
            thread.start()
        end = self.started + self.options.minutes * 60
        next_sample = self.started
        while time.monotonic() < end:
            if self.program.process.poll() is not None:
                raise Failure("the program ended during the soak:\n" + self.program.text()[-3000:])
            if time.monotonic() >= next_sample:
                self.sample()
                next_sample += self.options.sample
            time.sleep(0.2)
        self.sample()
        self.stop.set()
        for thread in threads:
            thread.join(STEP_SECONDS)

    def growth(self, chosen, label):
        """Prints the growth between the first and last of `chosen`; whether RSS a bet stayed in the budget."""
        first, last = chosen[0], chosen[-1]
        minutes = (last[0] - first[0]) / 60
        bets = last[3] - first[3]
        print("\n%s: %.1f minutes (%.1f min to %.1f min), %d bets:" % (label, minutes, first[0] / 60,
                                                                     last[0] / 60, bets))
        within = True
        for name, column, scale in (("RSS ", 1, 1.0), ("heap", 2, 1 / 1024)):
            if any(s[column] is None for s in chosen):
                continue
            grown = (last[column] - first[column]) * scale
            per_minute = slope([s[0] / 60 for s in chosen], [s[column] * scale for s in chosen])
            line = "  %s %+.0f kB: %+.1f kB a minute (fitted over %d samples: %+.1f)" % (
                name, grown, grown / minutes, len(chosen), per_minute)
            if bets:
                per_bet = slope([s[3] for s in chosen], [s[column] * scale for s in chosen])
                line += "; %+.2f kB a bet (fitted: %+.2f)" % (grown / bets, per_bet)
                if column == 1 and self.options.control_kb_a_minute:
                    # What the same load grows by without bets is not the bets'.
                    control = self.options.control_kb_a_minute
                    per_bet = (per_minute - control) * minutes / bets
                    grown -= control * minutes
                    line += "\n       less the control's %+.1f kB a minute: %+.2f kB a bet (fitted: %+.2f)" % (
                        control, grown / bets, per_bet)
                if column == 1:
                    within = max(grown / bets, per_bet) <= self.options.per_bet_kb
            print(line)
        if bets:
            print("  budget: %.1f kB a bet of resident memory -> %s" % (
                self.options.per_bet_kb, "within" if within else "EXCEEDED"))
        return within

    def report(self):
        elapsed = self.samples[-1][0]
        print("\nload: %s; %d errors noted; machine load average %s" % (
            ", ".join("%s %d" % item for item in sorted(self.counts.items())), len(self.errors),
            " ".join(open("/proc/loadavg").read().split()[:3])))
        for error in self.errors[:20]:
            print("  " + error)
        # The start-up's own growth (first pages, connections, the first
        # bets' one-off structures) is not a bet's: shown, but not judged.
        self.growth(self.samples, "from the start, the warm-up included (not judged)")
        warm = self.options.warm_up * 60
        after = [s for s in self.samples if s[0] >= warm - 1]
        if len(after) < 2 or after[-1][0] - after[0][0] < 60:
            raise Failure("the run ended within a minute of its %g-minute warm-up: nothing to judge "
                          "(run longer, or shorten --warm-up)" % self.options.warm_up)
        since = max(after[0][0], elapsed - 600.0)
        return self.growth([s for s in after if s[0] >= since - 1],
                           "judged, after the warm-up (at most the last 10 minutes)")

    def close(self):
        self.stop.set()
        if hasattr(self, "program"):
            self.program.close(self.pid if self.options.heaptrack and hasattr(self, "pid") else None)
        if hasattr(self, "fake"):
            self.fake.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    # run.sh's build of the program, else test.sh's.
    built = [os.path.join(TOP, "build", folder, "quillon") for folder in ("program", "release")]
    parser.add_argument("--program", default=next((path for path in built if os.path.exists(path)), built[0]))
    parser.add_argument("--minutes", type=float, default=15)
    parser.add_argument("--bet-every", type=float, default=10, help="seconds between bets (0: none)")
    parser.add_argument("--changes", type=float, default=40, help="price changes a second")
    parser.add_argument("--markets", type=int, default=4, choices=range(1, len(OTHER_MARKETS) + 2))
    parser.add_argument("--pollers", type=int, default=6)
    parser.add_argument("--sample", type=float, default=30, help="seconds between samples")
    parser.add_argument("--quiet-samples", action="store_true", help="pause the load for 2.5 s before each "
                        "sample, so that replies in flight are not counted")
    parser.add_argument("--heap", action="store_true", help="also read the heap (builds a small preloaded "
                        "reader with cc)")
    parser.add_argument("--heaptrack", action="store_true", help="run the program under heaptrack; it is killed "
                        "at the end, so heaptrack's leaks are what it held then (implies --keep)")
    parser.add_argument("--per-bet-kb", type=float, default=10, help="the budget of resident growth a bet")
    parser.add_argument("--warm-up", type=float, default=2, help="minutes at the start left out of the verdict")
    parser.add_argument("--control-kb-a-minute", type=float, default=0,
                        help="resident growth a minute after the warm-up of a control run (--bet-every 0, the "
                        "same other options), taken out before the growth is shared among the bets")
    parser.add_argument("--keep", action="store_true", help="keep the work folder (logs, heaptrack data)")
    options = parser.parse_args()
    if options.heap and options.heaptrack:
        parser.error("--heap and --heaptrack each preload a library; use one")
    workdir = tempfile.mkdtemp(prefix="qln-soak-")
    soak = Soak(options, workdir)
    try:
        soak.start()
        print("soak: %g minutes, a bet every %g s, %g price changes a second over %d markets, %d pollers at 4 Hz; "
              "program pid %d" % (options.minutes, options.bet_every, options.changes, len(soak.markets),
                                  options.pollers, soak.pid), flush=True)
        soak.run()
        within = soak.report()
    except Failure as failure:
        print("FAILED: %s" % failure)
        return 2
    finally:
        soak.close()
        if options.keep or options.heaptrack:
            print("work folder: " + workdir)
        else:
            shutil.rmtree(workdir, ignore_errors=True)
    return 0 if within else 1


if __name__ == "__main__":
    sys.exit(main())
