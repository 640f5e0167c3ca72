#!/usr/bin/env bash
# Builds Quillon and starts it. The program serves its pages on the loopback address
# (port 8765 unless --gateway-port=<port> or QLN_GATEWAY_PORT says otherwise) and prints the
# address to open in a web browser (it carries a key for this run only). Ctrl+C (or SIGTERM)
# closes it in order. Any arguments are passed to the program (e.g. --gateway-port=0 for any free
# port, --url=<page>).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$top" -B "$top/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$top/build/release" --target quillon -j "$(nproc 2>/dev/null || echo 2)"
exec "$top/build/release/quillon" --resources-dir="$top/resources" "$@"
