# Sourced by run.sh and test.sh: installs with apt (Debian) what is missing.
#   qln_install_missing <command>:<package>... -- <package>...
# Each command not on PATH brings its package; each package after "--" is installed unless
# dpkg already knows it.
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
  echo "== installing: ${need[*]}"
  local sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${need[@]}"
}

# What building and running the program needs: the compiler and build tools, OpenSSL, zlib and
# the OpenGL/EGL libraries the windowless renderer links (Mesa draws off screen through EGL).
QLN_PROGRAM_COMMANDS=(g++:g++ cmake:cmake ninja:ninja-build)
QLN_PROGRAM_PACKAGES=(libssl-dev zlib1g-dev libgl-dev libegl-dev libgl1-mesa-dri libegl-mesa0)
