#!/usr/bin/env bash
# How run.sh and test.sh build, on a copy of the scripts with stand-ins for cmake, ctest and the
# install step's tools that record what would have run:
#   - run.sh builds the program alone in build/program, test.sh --quick the tests in build/release
#     (so that neither reconfigures the other's folder), both under the same compiler-cache settings;
#   - run.sh shows neither line of a build with nothing to do, but shows a failing build's error
#     and stops with its status;
#   - the thread sanitizer stage's suite check names a *Threads suite its build left out.
# Usage: builds_test.sh <source folder>
. "$(dirname "$0")/harness.sh"

copy=$work/clone
mkdir -p "$copy/scripts" "$work/bin"
cp "$top"/scripts/*.sh "$copy/scripts/"
for tool in g++ ninja ccache python3 openssl clang++; do stub "$tool" 'exit 0'; done
stub dpkg 'exit 0'
stub apt-get "echo \"apt-get \$*\" >>\"$work/ran\""
# cmake: each call with the compiler cache's settings; a build makes a program that prints its
# arguments, says what ninja says when there is nothing to do, and fails when asked to.
stub cmake "echo \"cmake \$* | \$CCACHE_BASEDIR \$CCACHE_NOHASHDIR \$CCACHE_SLOPPINESS\" >>\"$work/ran\"
if [ \"\$1\" = --build ]; then
  mkdir -p \"\$2\"; printf '#!/bin/sh\necho \"quillon \$*\"\n' >\"\$2/quillon\"; chmod +x \"\$2/quillon\"
  echo '[0/2] Re-checking globbed directories...'
  [ -e \"$work/broken\" ] && { echo 'src.cpp:1: error: expected ;' >&2; exit 3; }
  echo 'ninja: no work to do.'
fi
exit 0"
stub ctest "echo \"ctest \$* in \$PWD\" >>\"$work/ran\"
[ \"\$1\" = -N ] && cat \"$work/listed\" 2>/dev/null
exit 0"
PATH="$work/bin:/usr/bin:/bin"
export PATH

# run <script> <arguments>...: the script on the copy; its output in $work/out, what ran in $work/ran.
run() {
  rm -f "$work/ran"
  bash "$copy/scripts/$1" "${@:2}" >"$work/out" 2>&1
}
# The -B folder and options of each configure call, and the cache settings of every call.
configured() { sed -n 's/^cmake -S [^ ]* -B \([^|]*\) -G Ninja \(.*\) | .*/\1 \2/p' "$work/ran"; }
cache_settings() { sed -n 's/^cmake .* | //p' "$work/ran" | sort -u; }
expected_cache="$copy 1 pch_defines,time_macros,include_file_mtime,include_file_ctime"

run run.sh --help
status=$?
[ "$status" -eq 0 ] || fail "run.sh: status $status: $(cat "$work/out")"
[ "$(configured)" = "$copy/build/program -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF" ] ||
  fail "run.sh configures: $(configured)"
grep -q "^cmake --build $copy/build/program --target quillon " "$work/ran" || fail "run.sh builds: $(cat "$work/ran")"
[ "$(cache_settings)" = "$expected_cache" ] || fail "run.sh's compiler cache: $(cache_settings)"
[ "$(cat "$work/out")" = "quillon --help" ] || fail "run.sh prints more than the program: $(cat "$work/out")"
grep -q apt-get "$work/ran" && fail "run.sh installed with everything present"

touch "$work/broken"
run run.sh
status=$?
rm -f "$work/broken"
[ "$status" -eq 3 ] || fail "run.sh after a failed build: status $status"
grep -q "error: expected ;" "$work/out" || fail "run.sh hid the build's error: $(cat "$work/out")"
grep -q "^quillon" "$work/out" && fail "run.sh started the program after a failed build"

run test.sh --quick -R Gateway
status=$?
[ "$status" -eq 0 ] || fail "test.sh --quick: status $status: $(cat "$work/out")"
[ "$(configured)" = "build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON" ] ||
  fail "test.sh --quick configures: $(configured)"
grep -qx "ctest --output-on-failure -j [0-9]* -R Gateway in $copy/build/release" "$work/ran" ||
  fail "test.sh --quick tests: $(grep ctest "$work/ran")"
[ "$(cache_settings)" = "$expected_cache" ] || fail "test.sh's compiler cache: $(cache_settings)"
grep -q "build/\(program\|asan\|tsan\)" "$work/ran" && fail "test.sh --quick went beyond its stage: $(cat "$work/ran")"

run test.sh -R Gateway
[ $? -eq 2 ] || fail "test.sh takes ctest options only with --quick"

# The thread sanitizer's suite check: a suite of the sources that the build's list lacks is named.
mkdir -p "$work/tests/a" "$work/tsan"
printf 'TEST(OneThreads, A) {}\nTEST_F(  TwoThreads , B) {}\n  TEST_P(ThreeThreads, C) {}\nTEST(Plain, D) {}\n' \
  >"$work/tests/a/x_test.cpp"
listed() { printf '  Test  #%d: %s\n' 1 "$1" 2 "$2" >"$work/listed"; }
check() { (. "$copy/scripts/build-common.sh" && qln_unchecked_threads_suites "$work/tests" "$work/tsan"); }
listed "OneThreads.A" "Seeds/ThreeThreads.C/0"
missing=$(check)
[ $? -eq 1 ] && [ "$missing" = "TwoThreads" ] || fail "suite check with TwoThreads left out: '$missing'"
printf '  Test  #3: TwoThreads.*\n' >>"$work/listed"
missing=$(check) || fail "suite check with every suite listed: '$missing'"

finish builds
