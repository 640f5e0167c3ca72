#!/usr/bin/env bash
# Builds and tests Quillon on a Debian machine: installs what is missing, then
#   1. the normal build (RelWithDebInfo, in build/release): every test (the gateway's in headless
#      Chromium too), and the benchmark programs (built, not timed); then the program alone, as
#      run.sh builds it (tests off, in build/program);
#   2. the address and undefined-behaviour sanitizer build, with clang: every test; the same build's
#      objects (coverage-instrumented) make the libFuzzer targets;
#   3. the thread sanitizer build: the tests that start threads (suites named *Threads; only the test
#      files holding such a suite are compiled); each such suite must be among them;
#   4. each libFuzzer target of the sanitizer build for a short bounded time (as many at once as
#      there are cores).
# Exits non-zero on the first failure.
#
#   bash scripts/test.sh                     every stage
#   bash scripts/test.sh --quick [ctest options]
#                                            stage 1's build and its tests alone (ctest options,
#                                            e.g. -R Gateway, pick tests)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=$(nproc 2>/dev/null || echo 2)
# Tests run half as many again as there are cores: most of them wait on sockets, fake exchanges
# and time-outs (one a core kept the cores 54-63% busy in a quiet cold 2-core run; 40% under the
# thread sanitizer). The suites with wall-clock bounds run alone under the sanitizers (see
# tests/CMakeLists.txt).
test_jobs=$((jobs + (jobs + 1) / 2))
fuzz_seconds=${QLN_FUZZ_SECONDS:-20}
quick=""
if [ "${1:-}" = --quick ]; then
  quick=yes
  shift
fi
[ -z "$quick" ] && [ $# -gt 0 ] && { echo "usage: bash scripts/test.sh [--quick [ctest options]]" >&2; exit 2; }

. "$top/scripts/prerequisites.sh"
. "$top/scripts/build-common.sh"
# The program's needs, then the tests' (test framework, benchmark library, simdjson for one
# benchmark, clang and its runtime for the fuzz targets, LLVM's linker for the many test programs, a
# browser for the gateway's browser test, curl for the README's walk-through).
qln_install_missing "${QLN_PROGRAM_COMMANDS[@]}" ccache:ccache python3:python3 openssl:openssl clang++:clang \
  ld.lld:lld curl:curl \
  -- "${QLN_PROGRAM_PACKAGES[@]}" libgtest-dev libgmock-dev libbenchmark-dev libsimdjson-dev libclang-rt-14-dev \
     chromium

qln_compiler_cache "$top"

configure_build() {  # dir, cmake options...
  local dir=$1; shift
  cmake -S "$top" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

run_tests() {  # dir, ctest options...
  local dir=$1; shift
  (cd "$dir" && ctest --output-on-failure -j "$test_jobs" "$@")
}

# timed <what> <command>...: runs the command, then says how long it took and the CPU it used (what
# a run's time went to, stage by stage).
timed() {
  local TIMEFORMAT="== $1 took %0R s (CPU: %0U s user, %0S s system)"
  shift
  time "$@"
}

echo "== normal build"
timed "the normal build" configure_build "$QLN_TESTS_BUILD" "${QLN_TESTS_OPTIONS[@]}"
timed "its tests" run_tests "$QLN_TESTS_BUILD" "$@"
if [ -n "$quick" ]; then
  echo "== the normal build's tests passed (--quick: the other stages were not run)"
  exit 0
fi

echo "== the program alone (as run.sh builds it: tests off)"
# A warning fails this stage: run.sh's build shows what it prints to whoever starts the program (a
# fresh clone compiles every file; the compiler cache replays each file's warnings).
mkdir -p "$QLN_PROGRAM_BUILD"
timed "the program's build" configure_build "$QLN_PROGRAM_BUILD" "${QLN_PROGRAM_OPTIONS[@]}" 2>&1 | tee "$QLN_PROGRAM_BUILD/build-output.txt"
if grep -q 'warning:' "$QLN_PROGRAM_BUILD/build-output.txt"; then
  echo "the program's build printed compiler warnings (above)"; exit 1
fi
if grep -E '^(GTest|benchmark)_DIR:' "$QLN_PROGRAM_BUILD/CMakeCache.txt"; then
  echo "the program's build looked for the test framework or the benchmark library"; exit 1
fi
[ -x "$QLN_PROGRAM_BUILD/quillon" ] && [ ! -e "$QLN_PROGRAM_BUILD/tests" ] ||
  { echo "the program's build is not the program alone"; exit 1; }
qln_check_program_packages "$QLN_PROGRAM_BUILD"

# clang is among what the install step brings: without it the sanitizer and fuzz stages fail
# rather than being skipped.
command -v clang++ >/dev/null 2>&1 || { echo "clang++ is missing: the sanitizer build needs it"; exit 1; }
echo "== address and undefined-behaviour sanitizers (clang; the fuzz targets from the same objects)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$top/tests/lsan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
timed "the sanitizer build" configure_build build/asan -DCMAKE_BUILD_TYPE=Debug -DQLN_SANITIZE=ON -DQLN_FUZZ=ON -DQLN_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
timed "its tests" run_tests build/asan

echo "== thread sanitizer"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
timed "the thread sanitizer build" configure_build build/tsan -DCMAKE_BUILD_TYPE=Debug -DQLN_TSAN=ON -DQLN_BENCH=OFF
# No matching test is a failure, and so is a *Threads suite of the sources that the build left out.
timed "its tests" run_tests build/tsan -R 'Threads\.' --no-tests=error
if ! missing=$(qln_unchecked_threads_suites tests build/tsan); then
  echo "suites that start threads but are not among the thread sanitizer's tests:" $missing; exit 1
fi

echo "== fuzzing (${fuzz_seconds}s a target, $jobs at a time)"
targets=(build/asan/fuzz/*_fuzz)
[ -x "${targets[0]}" ] || { echo "the sanitizer build made no fuzz target"; exit 1; }
fuzz_target() {  # target: fuzzes it for the bounded time, its output in build/asan/<name>.log
  local name corpus seeds=()
  name=$(basename "$1")
  corpus="build/asan/corpus/$name"
  mkdir -p "$corpus"
  [ -d "fuzz/seeds/$name" ] && seeds+=("fuzz/seeds/$name")
  "$1" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 "$corpus" "${seeds[@]}" >"build/asan/$name.log" 2>&1
}
# A target runs on one core, so one runs per core at a time; each still gets its whole time.
declare -A fuzzing=()
failed=()
fuzz_wait() {  # waits for one target to end and notes how it went
  local pid name status=0
  wait -n -p pid "${!fuzzing[@]}" || status=$?
  name=${fuzzing[$pid]}
  unset "fuzzing[$pid]"
  echo "-- $name"
  grep -E '^stat::number_of_executed_units' "build/asan/$name.log" || true
  [ "$status" -eq 0 ] || failed+=("$name")
}
fuzz_every_target() {
  local target
  for target in "${targets[@]}"; do
    [ "${#fuzzing[@]}" -lt "$jobs" ] || fuzz_wait
    fuzz_target "$target" &
    fuzzing[$!]=$(basename "$target")
  done
  while [ "${#fuzzing[@]}" -gt 0 ]; do fuzz_wait; done
}
timed "fuzzing" fuzz_every_target
for name in "${failed[@]}"; do
  echo "-- $name failed:"; tail -n 60 "build/asan/$name.log"
done
[ "${#failed[@]}" -eq 0 ] || exit 1

echo "== all tests passed ($SECONDS s)"
