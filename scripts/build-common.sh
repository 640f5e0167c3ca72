# Sourced by run.sh, try.sh, test.sh and money-mutants.sh: the build folders, the compiler cache's
# settings and the quiet build step, so that every script builds the same way.

# The program alone (tests off): what run.sh and try.sh start, and what test.sh checks builds
# without the test libraries. A folder of its own, so that it and the test build never reconfigure
# each other.
QLN_PROGRAM_BUILD=build/program
QLN_PROGRAM_OPTIONS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF)
# The normal build with every test and benchmark program (test.sh's first stage).
QLN_TESTS_BUILD=build/release
QLN_TESTS_OPTIONS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON)

# qln_compiler_cache <source folder>: the settings of ccache (which CMake compiles through when it
# finds it). Clones in other folders share cache entries: paths under the source folder are hashed
# relative to it and the build folder's own path is left out; the test programs' one precompiled
# header is cached only with the sloppiness below.
qln_compiler_cache() {
  export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/quillon-ccache}
  export CCACHE_BASEDIR=$1 CCACHE_NOHASHDIR=1
  export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
}

# qln_build_quietly <build folder> <cmake --build options>...: builds, showing each step and every
# error but not the lines of a build with nothing to do ("Re-checking globbed directories...",
# "ninja: no work to do."). Returns the build's status.
qln_build_quietly() {
  local dir=$1
  shift
  cmake --build "$dir" "$@" 2>&1 |
    { grep --line-buffered -v -e '^\[[0-9]*/[0-9]*\] Re-checking globbed directories\.\.\.$' \
        -e '^ninja: no work to do\.$' || true; }
  return "${PIPESTATUS[0]}"
}

# qln_build_program <source folder>: installs what the program needs and is missing (see
# prerequisites.sh), then configures and builds the program alone in <source folder>/$QLN_PROGRAM_BUILD.
qln_build_program() {
  local top=$1
  . "$top/scripts/prerequisites.sh"
  qln_install_missing "${QLN_PROGRAM_COMMANDS[@]}" -- "${QLN_PROGRAM_PACKAGES[@]}" || return
  qln_compiler_cache "$top"
  cmake -S "$top" -B "$top/$QLN_PROGRAM_BUILD" -G Ninja "${QLN_PROGRAM_OPTIONS[@]}" >/dev/null || return
  qln_build_quietly "$top/$QLN_PROGRAM_BUILD" --target quillon -j "$(nproc 2>/dev/null || echo 2)"
}

# qln_unchecked_threads_suites <tests folder> <build folder>: names each suite of the tests that start
# threads (named *Threads) which the build folder's CTest list does not hold, one a line; returns 1
# when there is any. So a suite the thread sanitizer build leaves out fails instead of dropping out
# of its stage unseen.
qln_unchecked_threads_suites() {
  local listed suite missing=0
  listed=$(cd "$2" && ctest -N | sed -n 's/^ *Test *#[0-9]*: //p') || return
  for suite in $(grep -rhoE '^\s*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\(\s*[A-Za-z0-9_]*Threads\s*,' \
                   --include='*.cpp' "$1" | sed -E 's/^[^(]*\(\s*//; s/\s*,$//' | sort -u); do
    # A parameterised suite is listed with its instantiation's prefix, a typed one with its type's number.
    grep -qE "(^|/)$suite(/[0-9]+)?\." <<<"$listed" || { echo "$suite"; missing=1; }
  done
  return "$missing"
}
