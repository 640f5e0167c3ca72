#!/usr/bin/env bash
# Starts Quillon against the local fake exchange (tests/fake_exchange/), so that its /api/
# interface can be tried with curl and nothing leaves the machine: the fake's identity service,
# REST interfaces and stream (its market 1.197931750, a recorded greyhound race, has prices) on
# 127.0.0.1, with a throwaway certificate authority that only this run trusts. Builds the program
# as run.sh does (first, so that the fake's lines stand next to the program's address), then starts
# it (arguments are passed on, e.g. --gateway-port=0); the fake exchange ends with it, and a SIGTERM
# or Ctrl+C to this script ends both. It prints the fake's plain HTTP
# port, where its test controls are (tests/fake_exchange/README.md). Accounts are those of
# tests/fake_exchange/endpoints/exchange_accounts.py (user "quillon", password "pa&ss=word 1").
# QLN_TRY_PROGRAM=<path> starts that program, already built, instead of building one (the test of
# the README's walk-through starts its build's this way).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
command -v python3 >/dev/null 2>&1 || { echo "try.sh needs python3 (apt-get install python3)"; exit 1; }
command -v openssl >/dev/null 2>&1 || { echo "try.sh needs openssl (apt-get install openssl)"; exit 1; }
. "$top/scripts/build-common.sh"
if [ -n "${QLN_TRY_PROGRAM:-}" ]; then
  program=$QLN_TRY_PROGRAM
else
  qln_build_program "$top"
  program=$top/$QLN_PROGRAM_BUILD/quillon
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quillon-try-XXXXXX")
fake_pid=""
cleanup() {
  exec 3>&- 2>/dev/null || true  # the fake exits when its standard input closes
  [ -n "$fake_pid" ] && wait "$fake_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkfifo "$work/commands"
python3 -u "$top/tests/fake_exchange/fake_exchange.py" --workdir "$work/fake" <"$work/commands" >"$work/fake.out" 2>"$work/fake.log" &
fake_pid=$!
exec 3>"$work/commands"
ready=""
for _ in $(seq 1 600); do
  ready=$(grep -m1 '^READY ' "$work/fake.out" 2>/dev/null || true)
  [ -n "$ready" ] && break
  kill -0 "$fake_pid" 2>/dev/null || { cat "$work/fake.log"; echo "the fake exchange did not start"; exit 1; }
  sleep 0.1
done
[ -n "$ready" ] || { echo "the fake exchange did not start in time"; exit 1; }
ca=$(sed -n 's/.* ca=\([^ ]*\).*/\1/p' <<<"$ready")
tls=$(sed -n 's/.* tls=\([0-9]*\).*/\1/p' <<<"$ready")
plain=$(sed -n 's/.* plain=\([0-9]*\).*/\1/p' <<<"$ready")

# The stream listener: the first image of the recorded race for a client that subscribes to it, and
# the account's placements and cancellations on its order stream.
control() { python3 - "$plain" "$@" <<'EOF'
import json, sys, urllib.request
port, path, body = sys.argv[1], sys.argv[2], sys.argv[3]
request = urllib.request.Request("http://127.0.0.1:%s%s" % (port, path), data=body.encode(), method="POST")
print(urllib.request.urlopen(request, timeout=30).read().decode())
EOF
}
stream=$(control /_stream/listen "{\"workdir\": \"$work/fake\"}" | sed -n 's/.*"port": *\([0-9]*\).*/\1/p')
[ -n "$stream" ] || { echo "the fake exchange's stream did not start"; exit 1; }
image=$(python3 -c '
import json, sys
first = json.loads(open(sys.argv[1]).readline())
print(json.dumps({"market_images": {change["id"]: change for change in first["mc"]},
                  "orders_follow_book": True}))
' "$top/tests/data/exchange/replay/1.197931750")
control /_stream/configure "$image" >/dev/null

export QLN_CA_FILE="$ca"
export QLN_IDENTITY_URL="https://localhost:$tls"
export QLN_API_URL="https://localhost:$tls"
export QLN_NAVIGATION_URL="https://localhost:$tls/exchange/betting/rest/v1/en/navigation/menu.json"
export QLN_STREAM_URL="https://localhost:$stream"
export QLN_APP_KEY=qln-test-app-key
unset QLN_CLOUD_URL
echo "== fake exchange on 127.0.0.1 (REST $tls, stream $stream); its test controls at http://127.0.0.1:$plain"
echo "   (e.g. match a bet: curl -s -d '{\"betId\": \"400000000001\", \"size\": 2}' http://127.0.0.1:$plain/_fake/orders/match)"
# The program runs as a child so that a SIGTERM (or Ctrl+C) to this script reaches it: the script
# forwards the signal, waits for the program to close in order, then ends the fake exchange.
"$program" "$@" &
program_pid=$!
trap 'kill -TERM "$program_pid" 2>/dev/null || true' INT TERM
status=0
while :; do
  if wait "$program_pid"; then status=0; else status=$?; fi
  kill -0 "$program_pid" 2>/dev/null || break  # a forwarded signal ended the wait, not the program
done
exit "$status"
