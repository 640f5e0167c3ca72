# Sourced by the tests of the scripts: the source folder (the test's first argument), a scratch
# folder removed at the end, stand-in commands, and the count of failed checks.
set -u
top=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# stub <name> <body>: a command of that name in $work/bin that runs the body (sh).
stub() { mkdir -p "$work/bin"; printf '#!/bin/sh\n%s\n' "$2" >"$work/bin/$1"; chmod +x "$work/bin/$1"; }
# finish <name>: the verdict; exits 1 when any check failed.
finish() {
  [ "$failures" -eq 0 ] && echo "$1: all cases passed"
  exit $((failures > 0))
}
