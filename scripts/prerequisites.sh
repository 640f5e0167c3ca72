# Sourced by run.sh and test.sh: installs with apt (Debian) what is missing.
#   qln_install_missing <command>:<package>... -- <package>...
# Each command not on PATH brings its package; each package after "--" is installed unless
# dpkg already knows it. Without root or sudo (or without apt) it names what is missing and how to
# install it, and returns 1.
qln_install_missing() {
  local need=() pair
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    pair=$1; shift
    command -v "${pair%%:*}" >/dev/null 2>&1 || need+=("${pair#*:}")
  done
  [ $# -gt 0 ] && shift
  for pair in "$@"; do
    dpkg -s "$pair" >/dev/null 2>&1 || need+=("$pair")
  done
  [ ${#need[@]} -eq 0 ] && return 0
  local sudo_cmd=""
  if ! command -v apt-get >/dev/null 2>&1; then
    echo "Missing: ${need[*]}. This script installs with apt (Debian); install these (or your" \
      "system's equivalents) and run it again." >&2
    return 1
  fi
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "Missing: ${need[*]}. You are not root and sudo is not installed; install them as root," \
        "then run this again:" >&2
      echo "  su -c 'apt-get update && apt-get install -y ${need[*]}'" >&2
      return 1
    fi
    sudo_cmd="sudo"
  fi
  echo "== installing: ${need[*]}"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${need[@]}"
}

# What building and running the program needs: the compiler and build tools, OpenSSL, zlib and
# the OpenGL/EGL libraries the windowless renderer links (Mesa draws off screen through EGL).
QLN_PROGRAM_COMMANDS=(g++:g++ cmake:cmake ninja:ninja-build)
# CMake's FindOpenGL needs libOpenGL.so, which only libopengl-dev brings (none of the others pulls it in).
QLN_PROGRAM_PACKAGES=(libssl-dev zlib1g-dev libgl-dev libopengl-dev libegl-dev libgl1-mesa-dri libegl-mesa0)

# The libraries the program links, as the CMake cache of its build names them.
QLN_PROGRAM_LIBRARIES=(OPENGL_opengl_LIBRARY OPENGL_egl_LIBRARY OPENSSL_SSL_LIBRARY OPENSSL_CRYPTO_LIBRARY
  ZLIB_LIBRARY_RELEASE)

# qln_check_program_packages <build folder>: every library file the program's build links belongs to
# a package of QLN_PROGRAM_PACKAGES, so a bare machine that installs that list configures the build.
qln_check_program_packages() {
  local cache=$1/CMakeCache.txt var file package
  for var in "${QLN_PROGRAM_LIBRARIES[@]}"; do
    file=$(sed -n "s/^$var:FILEPATH=//p" "$cache")
    package=$(dpkg -S "$file" 2>/dev/null | head -n1 | cut -d: -f1)
    [ -n "$file" ] && [ -n "$package" ] || { echo "no package found for $var ($file)"; return 1; }
    [[ " ${QLN_PROGRAM_PACKAGES[*]} " == *" $package "* ]] ||
      { echo "the program links $file from $package, which scripts/prerequisites.sh does not name"; return 1; }
  done
}
