#!/usr/bin/env bash
# Sets up the machine, builds the program and runs it on its built-in cartridge.
# Extra arguments go to the program.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${CORVANE_BUILD_DIR:-$root/build}"
"$root/scripts/setup.sh"
if [ ! -f "$root/driver/CMakeLists.txt" ]; then
  "$root/scripts/build.sh"
  echo "run: the runtime is built; the program itself is not part of this checkout yet" >&2
  exit 0
fi
"$root/scripts/build.sh" corvane
exec "$build/corvane" "$@"
