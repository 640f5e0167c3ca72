#!/usr/bin/env bash
# Builds Quillon (the program alone, no tests, in build/program) and starts it. On a Debian machine it
# first installs with apt what the program needs and is missing (see prerequisites.sh). The program
# serves its pages on the loopback address (port 8765 unless --gateway-port=<port> or QLN_GATEWAY_PORT
# says otherwise) and prints the address to open in a web browser (it carries a key for this run only).
# Ctrl+C (or SIGTERM) closes it in order. Any arguments are passed to the program (--help lists them; e.g.
# --gateway-port=0 for any free port, --url=<page>, --resources-dir=<folder>; without that switch
# QLN_RESOURCES_DIR, else the repository's resources folder, which the build links beside the
# program).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/build-common.sh"
qln_build_program "$top"
exec "$top/$QLN_PROGRAM_BUILD/quillon" "$@"
