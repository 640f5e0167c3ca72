#!/usr/bin/env python3
"""Expected market and runner state along the recorded race, read from the file
alone (no part of the program), for the market book's replay test.

Reads the market stream capture, splices in two lines (the subscription image
again in the middle of the race, and a change that names a selection the market
does not have next to two that it has), and writes the state at the checked
steps: per market its status and traded volume; per runner its status, last
traded price, traded volume and best three back and lay levels.

The rules followed are the stream's documented ones as the book keeps them:
  - an image ("img" true) resets the market status and every runner's status,
    last traded price, traded volume and levels before its own members apply;
  - a definition sets the market status and each listed runner's status (a
    runner it names for the first time joins the market);
  - a runner change for a selection the market does not have is skipped alone;
  - a best-level entry [level, price, size] with a size above 0.001 sets that
    level, otherwise empties it and every deeper level; a level outside 0 to 9
    changes nothing.

Usage: live_capture_expected.py CAPTURE > live-capture-expected.txt
Output, one record a line (steps count applied lines, spliced ones included):
  splice AFTER_ORIGINAL_LINE JSON
  market STEP STATUS TV
  runner STEP ID STATUS LTP TV  B0P B0S B1P B1S B2P B2S  L0P L0S L1P L1S L2P L2S
An empty status is written as "-"; numbers in Python's shortest round-trip form.
"""
import json
import sys

MARKET = "1.241629436"
LEVELS = 10


def unknown_runner_line(publish_time):
    change = {
        "id": MARKET,
        "rc": [
            {"id": 999, "ltp": 2.5, "tv": 10, "batb": [[0, 2.5, 7]]},
            {"id": 270592, "ltp": 4.4, "batb": [[0, 4.3, 321.5], [1, 4.2, 12]], "batl": [[0, 4.5, 88]]},
            {"id": 56297029, "tv": 99999.5, "batl": [[1, 6.2, 0]]},
        ],
    }
    return json.dumps({"op": "mcm", "id": 2, "clk": "SPLICED", "pt": publish_time, "mc": [change]},
                      separators=(",", ":"))


class Runner:
    def __init__(self):
        self.status = ""
        self.reset_stream()

    def reset_stream(self):
        self.ltp = 0.0
        self.tv = 0.0
        self.back = [(0.0, 0.0)] * LEVELS
        self.lay = [(0.0, 0.0)] * LEVELS


def apply_level(levels, entry):
    if len(entry) < 3:
        return
    level, price, size = float(entry[0]), float(entry[1]), float(entry[2])
    if not 0 <= level < LEVELS:
        return
    index = int(level)
    if size > 0.001:
        levels[index] = (price, size)
    else:
        for i in range(index, LEVELS):
            levels[i] = (0.0, 0.0)


class Market:
    def __init__(self):
        self.status = ""
        self.tv = 0.0
        self.runners = {}  # id -> Runner, in the order they joined
        self.order = []

    def apply(self, message):
        for change in message.get("mc", []):
            if change.get("id") != MARKET:
                continue
            if change.get("img") is True:
                self.status = ""
                for runner in self.runners.values():
                    runner.status = ""
                    runner.reset_stream()
            if "tv" in change:
                self.tv = float(change["tv"])
            definition = change.get("marketDefinition")
            if definition is not None:
                self.status = definition.get("status", self.status)
                for entry in definition.get("runners", []):
                    rid = str(entry["id"])
                    if rid not in self.runners:
                        self.runners[rid] = Runner()
                        self.order.append(rid)
                    self.runners[rid].status = entry.get("status", "")
            for rc in change.get("rc", []):
                runner = self.runners.get(str(rc.get("id")))
                if runner is None:
                    continue
                if "ltp" in rc:
                    runner.ltp = float(rc["ltp"])
                if "tv" in rc:
                    runner.tv = float(rc["tv"])
                for entry in rc.get("batb", []):
                    apply_level(runner.back, entry)
                for entry in rc.get("batl", []):
                    apply_level(runner.lay, entry)


def number(value):
    return repr(float(value))


def main():
    with open(sys.argv[1], encoding="utf-8") as capture:
        lines = [line.rstrip("\r\n") for line in capture if line.strip()]

    # Original line numbers (1-based) after which a line is spliced in.
    splices = {3000: lines[0], 5000: unknown_runner_line(json.loads(lines[4999]).get("pt", 0))}
    # Original line numbers after which the state is written (after any splice there).
    checks = {1, 2, 1000, 3000, 3001, 5000, 6981, len(lines)}

    out = []
    for after, text in sorted(splices.items()):
        out.append("splice %d %s" % (after, text))
    market = Market()
    step = 0
    for number_in_file, line in enumerate(lines, start=1):
        market.apply(json.loads(line))
        step += 1
        if number_in_file in splices:
            market.apply(json.loads(splices[number_in_file]))
            step += 1
        if number_in_file not in checks:
            continue
        out.append("market %d %s %s" % (step, market.status or "-", number(market.tv)))
        for rid in market.order:
            runner = market.runners[rid]
            fields = [str(step), rid, runner.status or "-", number(runner.ltp), number(runner.tv)]
            for price, size in runner.back[:3] + runner.lay[:3]:
                fields += [number(price), number(size)]
            out.append("runner " + " ".join(fields))
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
