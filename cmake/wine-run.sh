#!/usr/bin/env bash
# Runs a Windows program under 64-bit Wine without a display or any of Wine's
# chatter: wine-run.sh program.exe [arguments...]
# The Wine prefix is WINEPREFIX when set, else "wineprefix" in the build
# folder that holds the program (the nearest folder above it with a
# CMakeCache.txt). A wineserver started beforehand with `wineserver -p` on
# that prefix makes each start fast; tools/windows-tests.sh does so.
set -euo pipefail

if [ -z "${WINEPREFIX:-}" ]; then
  folder=$(cd "$(dirname "$1")" && pwd)
  while [ "$folder" != / ] && [ ! -f "$folder/CMakeCache.txt" ]; do folder=$(dirname "$folder"); done
  [ -f "$folder/CMakeCache.txt" ] || { echo "wine-run.sh: no build folder above $1" >&2; exit 2; }
  export WINEPREFIX="$folder/wineprefix"
fi
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY

wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64
exec "$wine" "$@"
