#!/usr/bin/env python3
"""Memory after a trading day and its settling, against the start.

Runs the program against the local fake exchange as scripts/soak.py does (its
fake, its program start, session, login, market opening, price pushes and
preloaded heap reader are used here, not repeated), then plays one day:
--bets bets placed through the gateway's placeBets at --rate a second, spread
over the open markets, one in three matched at the fake and the others
cancelled through the program, while --pollers pages poll each market's delta,
the messages and the current orders at 4 Hz. Then every market is closed on the
market stream (its definition says CLOSED, as the exchange's does first) and
settled at the fake, and after --settle-wait seconds without load the
allocator's bytes in use and the resident memory are read again.

Printed: the heap in use and resident memory at the start (markets open,
before the first bet), at the day's end and once settled; the growth a bet over
the day; and what a bet left once settled. The heap in use and the message
log's share of it are the program's own figures: at each reading the bench
sends SIGUSR1 and reads the line the program answers ("Memory: heap in use N
bytes; message log R records, B bytes"), so both are taken at one moment.

The verdict: the heap in use once settled must stay within 10 % of the start
plus what the message log's records grew by (the log keeps up to 5,000 records
on purpose). The bench prints the target and PASS or FAIL, and exits 1 on FAIL.

    python3 bench/day_memory.py [--program build/release/quillon] [--bets 1000]
                                [--rate 20] [--markets 4] [--settle-wait 60]
                                [--tools stoploss,tickoffset] [--caches] [--heaptrack]

The defaults take about two minutes (a 50 s day, the 60 s settling, start-up).

With --caches each reading also attaches gdb (with the C library's debug
symbols) for a moment and sums, by thread name, the freed blocks each thread
keeps in the allocator's per-thread cache: blocks counted as in use though no
code holds them.

With --heaptrack the program runs under heaptrack and is killed once settled,
so what heaptrack reports as never freed is what the settled program held, by
call site; the work folder is kept.

Standard library only; nothing leaves the machine. Not run in CI. Exits 0 on
PASS, 1 on FAIL, 2 when the run itself failed.
"""

import argparse
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "scripts"))
import soak  # noqa: E402  (the soak's fake, program and load)


def control(day, path, body=None):
    """A fake's control; once again on a fresh connection when the kept one was closed meanwhile."""
    try:
        return day.fake.control(path, body)
    except (OSError, soak.http.client.HTTPException):
        return day.fake.control(path, body)


# Run inside gdb attached to the program: for each thread, its name and the
# bytes of the chunks in its allocator cache (glibc's tcache: counts[i] chunks
# of 32 + 16 i bytes).
CACHES_SCRIPT = r"""
import gdb
for thread in gdb.selected_inferior().threads():
    thread.switch()
    cache = gdb.parse_and_eval("tcache")
    held = 0
    if int(cache) != 0:
        counts = cache.dereference()["counts"]
        held = sum(int(counts[i]) * (32 + 16 * i) for i in range(counts.type.range()[1] + 1))
    print("CACHE %s %d" % (thread.name, held))
"""


def thread_caches(day):
    """{thread name: (threads, bytes in their allocator caches)}, read through gdb."""
    script = os.path.join(day.workdir, "caches.py")
    with open(script, "w") as out:
        out.write(CACHES_SCRIPT)
    try:
        done = subprocess.run(["gdb", "-nx", "-batch", "-p", str(day.pid), "-ex", "source " + script],
                              capture_output=True, text=True, timeout=120)
    except (OSError, subprocess.TimeoutExpired) as failure:
        raise soak.Failure("gdb could not read the thread caches: %s" % failure)
    caches = {}
    for line in done.stdout.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[0] == "CACHE":
            threads, held = caches.get(parts[1], (0, 0))
            caches[parts[1]] = (threads + 1, held + int(parts[2]))
    if not caches:
        raise soak.Failure("gdb read no thread cache (needs the C library's debug symbols):\n" + done.stderr[-2000:])
    return caches


STATUS = re.compile(r"^Memory: heap in use (\d+) bytes; message log (\d+) records, (\d+) bytes$", re.M)


def memory_status(day):
    """(heap bytes, log records, log bytes): the program's answer to SIGUSR1."""
    answered = len(STATUS.findall(day.program.text()))
    os.kill(day.pid, signal.SIGUSR1)
    lines = soak.wait_until("the program's memory line",
                            lambda: STATUS.findall(day.program.text())[answered:], seconds=10)
    return tuple(int(value) for value in lines[0])


def quiet_reading(day, seconds=1.5):
    """(heap bytes, resident kB, threads, thread caches or None, (log records, log bytes)) after a quiet pause."""
    time.sleep(seconds)
    heap, records, log_bytes = memory_status(day)
    rss = day.rss_kb()
    threads = len(os.listdir("/proc/%d/task" % day.pid))
    return heap, rss, threads, thread_caches(day) if day.options.caches else None, (records, log_bytes)


class Day:
    def __init__(self, options, day):
        self.options = options
        self.day = day
        self.pages_stop = threading.Event()
        self.known = set()

    def poll(self):
        pages = [soak.Page(self.day.authority, self.day.cookie) for _ in self.day.markets]
        while not self.pages_stop.is_set():
            for page, (market_id, _) in zip(pages, self.day.markets):
                try:
                    page.get("/api/getMarketDelta?market=" + market_id.replace(".", "x"))
                except (OSError, soak.http.client.HTTPException):
                    pass
            try:
                pages[0].get("/api/messages/get/")
                pages[0].get("/api/getCurrentOrders/")
            except (OSError, soak.http.client.HTTPException):
                pass
            self.pages_stop.wait(0.25)

    def bet_form(self, market_id, selections):
        form = json.loads(self.day.bet_form(random.choice(selections),
                                            random.choice([3.0, 3.05, 3.1, 3.2, 3.5, 4.0]))["bets"])
        bet = form["bets"][0]
        bet["market"] = market_id.replace(".", "x")
        for tool in filter(None, self.options.tools.split(",")):
            bet[tool] = {"active": 1, "type": "H", "ticks": 3, "percent": 0, "ticksorpercent": "T"}
        return {"bets": json.dumps(form)}

    def finish_new_bets(self):
        """Matches one in three of the bets the fake has newly taken, cancels the others."""
        _, book = control(self.day, "/_fake/orders/book")
        fresh = [(b["betId"], b["marketId"]) for b in book["bets"] if b["betId"] not in self.known]
        for number, (bet_id, market_id) in enumerate(fresh):
            self.known.add(bet_id)
            if number % 3 == 0:
                control(self.day, "/_fake/orders/match", {"betId": bet_id, "size": 2})
            else:
                self.day.page.api("/api/cancelBet", {"bets": json.dumps(
                    {"bets": [{"marketId": market_id.replace(".", "x"), "betId": bet_id}]})})

    def place(self):
        wake = time.monotonic()
        for number in range(self.options.bets):
            market_id, selections = self.day.markets[number % len(self.day.markets)]
            reply = self.day.page.api("/api/placeBets", self.bet_form(market_id, selections))
            if reply.get("respCode") != 0:
                raise soak.Failure("bet %d refused: %s" % (number, reply))
            if (number + 1) % 50 == 0:
                self.finish_new_bets()
            wake += 1.0 / self.options.rate
            time.sleep(max(0.0, wake - time.monotonic()))
        time.sleep(2)
        self.finish_new_bets()

    def settle(self):
        """Each market closed on its stream, then settled at the fake."""
        targets = self.day.stream_targets()
        for market_id, selections in self.day.markets:
            target = targets.get(market_id)
            if target:
                definition = dict(soak.market_image(market_id, selections)["marketDefinition"], status="CLOSED")
                line = {"op": "mcm", "id": target[1], "clk": "CLOSED", "pt": int(time.time() * 1000),
                        "mc": [{"id": market_id, "marketDefinition": definition}]}
                control(self.day, "/_stream/push", {"to": target[0], "lines": [line]})
            control(self.day, "/_fake/orders/settle_market", {"marketId": market_id})

    def run(self):
        start = quiet_reading(self.day, 3)
        pollers = [threading.Thread(target=self.poll, daemon=True) for _ in range(self.options.pollers)]
        pushes = threading.Thread(target=self.day.push_prices, daemon=True)
        for thread in pollers + [pushes]:
            thread.start()
        began = time.monotonic()
        self.place()
        minutes = (time.monotonic() - began) / 60
        self.day.stop.set()
        pushes.join(soak.STEP_SECONDS)
        end = quiet_reading(self.day)
        self.settle()
        time.sleep(self.options.settle_wait)
        self.pages_stop.set()
        for thread in pollers:
            thread.join(soak.STEP_SECONDS)
        settled = quiet_reading(self.day)
        _, book = control(self.day, "/_fake/orders/book")
        unsettled = sum(1 for bet in book["bets"] if not bet.get("settled"))
        return start, end, settled, minutes, len(book["bets"]), unsettled


def report(options, markets, readings):
    """Prints the readings and the verdict; True on PASS."""
    start, end, settled, minutes, placed, unsettled = readings
    bets = options.bets
    mb = 1048576.0
    print("day: %d bets in %.1f minutes over %d markets (%s), %d pages at 4 Hz; settled, then %g s quiet" % (
        bets, minutes, markets, options.tools or "no tools", options.pollers, options.settle_wait))
    print("%-16s %10s %12s %8s %20s" % ("", "heap in use", "resident", "threads", "message log"))
    for name, (heap, rss, threads, _, (records, log_bytes)) in (("start", start), ("day's end", end),
                                                                 ("settled", settled)):
        print("%-16s %7.2f MB %9.2f MB %8d %8.2f MB (%4d)" % (name, heap / mb, rss / 1024.0, threads,
                                                             log_bytes / mb, records))
    if start[3] is not None:
        report_caches(start[3], end[3], settled[3])
    print("growth a bet over the day: heap %.2f kB, resident %.2f kB" % (
        (end[0] - start[0]) / 1024.0 / bets, (end[1] - start[1]) / bets))
    print("kept a bet once settled:  heap %.2f kB, resident %.2f kB (%+.1f %% heap against the start)" % (
        (settled[0] - start[0]) / 1024.0 / bets, (settled[1] - start[1]) / bets,
        100.0 * (settled[0] - start[0]) / start[0]))
    print("bets at the exchange: %d (the tools' own included); placed after the markets settled: %d" % (
        placed, unsettled))
    log_share = settled[4][1] - start[4][1]
    target = 1.1 * start[0] + log_share
    passed = settled[0] <= target
    print("settled %.2f MB against a target of %.2f MB (1.1 x start %.2f MB + the log's records %.2f MB): "
          "%s by %.2f MB" % (settled[0] / mb, target / mb, start[0] / mb, log_share / mb,
                             "PASS, under it" if passed else "FAIL, over it", abs(target - settled[0]) / mb))
    return passed
def report_caches(*readings):
    """The allocator's per-thread caches by thread name, at each reading."""
    print("per-thread allocator caches, kB (threads):")
    print("%-16s %16s %16s %16s" % ("", "start", "day's end", "settled"))
    names = sorted(set().union(*readings), key=lambda name: -max(r.get(name, (0, 0))[1] for r in readings))
    for name in names + ["all"]:
        cells = []
        for reading in readings:
            threads, held = (sum(t for t, _ in reading.values()), sum(h for _, h in reading.values())) \
                if name == "all" else reading.get(name, (0, 0))
            cells.append("%8.1f (%3d)" % (held / 1024.0, threads))
        print("%-16s %16s %16s %16s" % tuple([name] + cells))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    built = os.path.join(soak.TOP, "build", "release", "quillon")
    parser.add_argument("--program", default=built)
    parser.add_argument("--bets", type=int, default=1000)
    parser.add_argument("--rate", type=float, default=20, help="bets a second")
    parser.add_argument("--markets", type=int, default=4, choices=range(1, len(soak.OTHER_MARKETS) + 2))
    parser.add_argument("--changes", type=float, default=40, help="price changes a second")
    parser.add_argument("--pollers", type=int, default=2)
    parser.add_argument("--settle-wait", type=float, default=60, help="seconds between settling and reading")
    parser.add_argument("--tools", default="", help="tools each bet asks for: stoploss, tickoffset")
    parser.add_argument("--keep", action="store_true", help="keep the work folder (logs)")
    parser.add_argument("--heaptrack", action="store_true", help="run under heaptrack (implies --keep)")
    parser.add_argument("--caches", action="store_true", help="also read each thread's allocator cache (gdb)")
    options = parser.parse_args()
    options.keep = options.keep or options.heaptrack
    settings = argparse.Namespace(program=options.program, heap=False, heaptrack=options.heaptrack,
                                  caches=options.caches,
                                  markets=options.markets,
                                  changes=options.changes, pollers=options.pollers, bet_every=0,
                                  quiet_samples=False)
    workdir = tempfile.mkdtemp(prefix="qln-day-")
    day = soak.Soak(settings, workdir)
    try:
        day.start()
        day.started = time.monotonic()
        readings = Day(options, day).run()
        passed = report(options, len(day.markets), readings)
    except soak.Failure as failure:
        print("FAILED: %s" % failure)
        return 2
    finally:
        day.close()
        if options.keep:
            print("work folder: " + workdir)
        else:
            shutil.rmtree(workdir, ignore_errors=True)
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
