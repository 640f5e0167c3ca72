#!/usr/bin/env bash
# What the install step of run.sh and test.sh does on a Debian box where the
# user is not root: with sudo it installs through sudo; without it, it names
# what is missing and how to install it as root, runs nothing, and fails.
# Stand-ins for id, dpkg, sudo and apt-get record what would have run.
# Usage: prerequisites_test.sh <source folder>
. "$(dirname "$0")/harness.sh"

stub id 'echo 1000'
stub dpkg 'exit 1'
stub apt-get "echo \"apt-get \$*\" >>\"$work/ran\""
BASH_BIN=$(command -v bash)

# run <with sudo: yes|no>: the install step for one missing command and one missing package.
run() {
  rm -f "$work/ran" "$work/bin/sudo"
  [ "$1" = yes ] && stub sudo "echo sudo >>\"$work/ran\"; exec \"\$@\""
  PATH="$work/bin" "$BASH_BIN" -c '. "$1/scripts/prerequisites.sh"; qln_install_missing qln-no-such-tool:qln-tool-package -- qln-lib-dev' \
    _ "$top" >"$work/out" 2>"$work/err"
}

run no
status=$?
[ "$status" -eq 1 ] || fail "without sudo: status $status, not 1"
[ ! -e "$work/ran" ] || fail "without sudo something ran: $(cat "$work/ran")"
grep -q "not root and sudo is not installed" "$work/err" || fail "without sudo: no hint: $(cat "$work/err")"
grep -qF "su -c 'apt-get update && apt-get install -y qln-tool-package qln-lib-dev'" "$work/err" ||
  fail "without sudo: no install command: $(cat "$work/err")"
grep -q "command not found" "$work/err" && fail "without sudo: $(cat "$work/err")"

run yes
status=$?
[ "$status" -eq 0 ] || fail "with sudo: status $status: $(cat "$work/err")"
grep -qx "apt-get install -y -qq qln-tool-package qln-lib-dev" "$work/ran" ||
  fail "with sudo: $(cat "$work/ran" 2>/dev/null)"
[ "$(grep -c '^sudo$' "$work/ran")" -eq 2 ] || fail "with sudo: not through sudo: $(cat "$work/ran")"

finish prerequisites
