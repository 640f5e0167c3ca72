#!/usr/bin/env bash
# Builds Quillon. The desktop program does not exist yet; until it does, this builds the
# libraries and lists the benchmark programs that can be run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$top" -B "$top/build/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$top/build/release" -j "$(nproc 2>/dev/null || echo 2)"
if [ -x "$top/build/release/quillon" ]; then
  exec "$top/build/release/quillon" "$@"
fi
echo "The Quillon program is not built yet. Benchmarks you can run:"
ls "$top"/build/release/bench/*_bench 2>/dev/null || echo "  (none yet)"
