#!/usr/bin/env python3
"""A local fake of the exchange for tests: HTTP and HTTPS on 127.0.0.1, scripted
replies, and a record of every request. See README.md for the control protocol.

    python3 fake_exchange.py --workdir DIR [--listen NAME=KIND ...]

Prints one line "READY ca=<trusted CA file> <name>=<port> ..." on standard output
once every listener accepts connections, then reads commands from standard input,
one a line, and answers each on standard output. It exits when standard input
closes, so a test that dies takes its server with it.
"""

import argparse
import json
import os
import sys

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import certs  # noqa: E402
import server  # noqa: E402

out = sys.stdout.buffer


def answer(text):
    out.write(text.encode("utf-8") + b"\n")
    out.flush()


def netstring(data):
    if isinstance(data, str):
        data = data.encode("utf-8")
    return b"%d:%s\n" % (len(data), data)


def dump_requests(exchange):
    """Each request: "REQUEST <field count>" and then length-prefixed fields:
    listener, connection, sni, method, target, version, head, body, then a name
    and a value for each header line."""
    for r in exchange.recorded():
        fields = [r.listener, str(r.connection), r.sni, r.method, r.target, r.version, r.head, r.body]
        for name, value in r.headers:
            fields += [name, value]
        out.write(b"REQUEST %d\n" % len(fields))
        for field in fields:
            out.write(netstring(field))
    answer("END")


def command(exchange, line):
    verb, _, rest = line.partition(" ")
    if verb == "script":
        exchange.add_script(json.loads(rest))
        answer("OK")
    elif verb == "listen":
        name, kind = rest.split()
        answer("OK %d" % exchange.listen(name, kind))
    elif verb == "requests":
        dump_requests(exchange)
    elif verb == "clear":
        exchange.clear()
        answer("OK")
    elif verb == "wait":
        count, timeout_ms = rest.split()
        answer("OK %d" % exchange.wait_for(int(count), int(timeout_ms)))
    elif verb == "quit":
        answer("OK")
        out.flush()
        os._exit(0)
    else:
        answer("ERR unknown command " + verb)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--workdir", required=True)
    parser.add_argument("--listen", action="append", default=[])
    args = parser.parse_args()
    os.makedirs(args.workdir, exist_ok=True)

    exchange = server.FakeExchange(args.workdir)
    ca = certs.make_ca(args.workdir, "test")
    wanted = [item.split("=", 1) for item in args.listen] or [["plain", "plain"], ["tls", "tls"]]
    ports = ["%s=%d" % (name, exchange.listen(name, kind)) for name, kind in wanted]
    answer("READY ca=%s %s" % (ca, " ".join(ports)))

    for raw in sys.stdin.buffer:
        line = raw.decode("utf-8").strip()
        if not line:
            continue
        try:
            command(exchange, line)
        except Exception as error:  # a bad command must not end the server
            answer("ERR %s" % str(error).replace("\n", " "))
    os._exit(0)


if __name__ == "__main__":
    main()
