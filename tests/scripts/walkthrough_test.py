#!/usr/bin/env python3
"""The README's curl walk-through, run as written against scripts/try.sh.

Takes the shell block between the README's walk-through markers, puts this
run's address and the fake's control port in place of its two placeholders,
and runs it in bash, one step at a time. A step is a line at the left margin
and the indented lines that follow it. A step whose comment holds "→ X" must
print X: the pieces of X between "…" each appear in the step's output, in
order. A step that only reads (a delta or the message log) is asked again
for a few seconds until it does, as a reader would ask again; every other
step runs once. try.sh starts the given program (QLN_TRY_PROGRAM) with the
fake exchange and is ended with SIGTERM, as Ctrl+C would.

    walkthrough_test.py <quillon program> <source folder>

Exits 0 when every step printed what its comment says, 1 otherwise. Every
wait is bounded; the run takes some seconds.
"""

import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

BEGIN = "<!-- walk-through: begin -->"
END = "<!-- walk-through: end -->"
ADDRESS = "<the address quillon printed>"
CONTROL = "<the port of the test controls try.sh printed>"
READS = ("getMarketDelta", "messages/get/")
START_SECONDS = 60
READ_SECONDS = 8
STEPS_SECONDS = 120


class Failure(Exception):
    pass


def walkthrough(readme):
    """The shell lines between the markers, without the code fence."""
    text = open(readme, encoding="utf-8").read()
    if BEGIN not in text or END not in text:
        raise Failure("README.md has no walk-through between %r and %r" % (BEGIN, END))
    block = text.split(BEGIN, 1)[1].split(END, 1)[0].strip().splitlines()
    if not block or not block[0].startswith("```") or block[-1] != "```":
        raise Failure("the walk-through is not one fenced block")
    return block[1:-1]


def steps_of(lines):
    """[(first line number, text, expected pieces or None)]."""
    steps = []
    for number, line in enumerate(lines, 1):
        if line and not line[0].isspace():
            steps.append([number, line])
        elif steps:
            steps[-1][1] += "\n" + line
    result = []
    for number, text in steps:
        expected = None
        for line in text.splitlines():
            match = re.search(r"#[^#]*→\s*(.+)$", line)
            if match:
                expected = [piece.strip() for piece in match.group(1).split("…") if piece.strip()]
        result.append((number, text, expected))
    return result


def script_of(steps):
    """One bash script: each checked step a function, run (and retried, for a
    read) by a checker that prints the step and its output when it fails."""
    out = ["set -u",
           "qln_holds() {  # <output> <piece>...: each piece in order",
           "  local rest=$1; shift",
           "  for piece in \"$@\"; do",
           "    case $rest in *\"$piece\"*) rest=${rest#*\"$piece\"};; *) return 1;; esac",
           "  done",
           "}",
           "qln_check() {  # <line> <retry seconds> <function> <piece>...",
           "  local line=$1 seconds=$2 step=$3 out deadline; shift 3",
           "  deadline=$((SECONDS + seconds))",
           "  while :; do",
           "    out=$($step 2>&1)",
           "    qln_holds \"$out\" \"$@\" && return 0",
           "    [ $SECONDS -ge $deadline ] && break",
           "    sleep 0.2",
           "  done",
           "  echo \"FAIL: walk-through line $line: expected, in order: $*\"",
           "  echo \"  it printed: ${out:0:2000}\"",
           "  exit 1",
           "}"]
    for number, text, expected in steps:
        if expected is None:
            out.append(text)
            continue
        name = "qln_step_%d" % number
        seconds = READ_SECONDS if any(read in text for read in READS) else 0
        out.append("%s() {\n%s\n}" % (name, text))
        out.append("qln_check %d %d %s %s" % (number, seconds, name,
                                             " ".join(shlex.quote(piece) for piece in expected)))
    out.append("echo 'walk-through: every step printed what its comment says'")
    return "\n".join(out) + "\n"


def start_try(program, source, home):
    """try.sh with the given program on any free port; its address and the
    fake's control port, once both are printed."""
    env = dict(os.environ, QLN_TRY_PROGRAM=program, XDG_DATA_HOME=home, HOME=home)
    env.pop("QLN_GATEWAY_PORT", None)
    log = open(os.path.join(home, "try.out"), "w+")
    process = subprocess.Popen(["bash", os.path.join(source, "scripts", "try.sh"), "--gateway-port=0"],
                               stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                               env=env, start_new_session=True)
    deadline = time.monotonic() + START_SECONDS
    while time.monotonic() < deadline:
        log.seek(0)
        printed = log.read()
        address = re.search(r"(http://qln-[0-9a-f]+\.localhost:\d+/\S*qln_key=\S+)", printed)
        control = re.search(r"its test controls at http://127\.0\.0\.1:(\d+)", printed)
        if address and control:
            return process, address.group(1), control.group(1)
        if process.poll() is not None:
            raise Failure("try.sh ended with status %s:\n%s" % (process.returncode, printed))
        time.sleep(0.1)
    raise Failure("try.sh printed no address within %d s" % START_SECONDS)


def stop_try(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            raise Failure("try.sh did not end within 30 s of SIGTERM")


def main():
    program, source = sys.argv[1], sys.argv[2]
    if shutil.which("curl") is None:
        raise Failure("curl is not installed (scripts/test.sh installs it): the walk-through runs curl")
    lines = walkthrough(os.path.join(source, "README.md"))
    text = "\n".join(lines)
    for placeholder in (ADDRESS, CONTROL):
        if placeholder not in text:
            raise Failure("the walk-through lost its placeholder %r" % placeholder)
    steps = steps_of(lines)
    if sum(1 for step in steps if step[2]) < 5:
        raise Failure("the walk-through checks fewer than five replies: its comments lost their →")
    with tempfile.TemporaryDirectory() as home:
        process, address, control = start_try(program, source, home)
        try:
            script = script_of(steps).replace(ADDRESS, address).replace(CONTROL, control)
            run = subprocess.run(["bash", "-c", script], cwd=home, stdin=subprocess.DEVNULL,
                                 capture_output=True, text=True, timeout=STEPS_SECONDS)
            print(run.stdout, end="")
            print(run.stderr, end="", file=sys.stderr)
            if run.returncode != 0:
                with open(os.path.join(home, "try.out")) as log:
                    print("try.sh printed:\n" + log.read())
                raise Failure("the walk-through failed")
        finally:
            stop_try(process)


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print("FAIL:", failure)
        sys.exit(1)
