#!/usr/bin/env bash
# Sets up the machine, builds the program and runs it on its built-in cartridge.
# Extra arguments go to the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${CORVANE_BUILD_DIR:-$root/build}"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" corvane
exec "$build/corvane" "$@"
