#!/usr/bin/env bash
# Builds the engine's and the run layer's tests as Windows programs with mingw-w64 and runs them
# under Wine through CTest, with no display. Installs the cross compiler and
# Wine when they are missing. Exit status: CTest's. The build folder is
# build-windows, or TESSAREL_WINDOWS_BUILD; TESSAREL_JOBS sets the parallelism (2).
#
# One wineserver is kept running for the whole suite (`wineserver -p`) and
# stopped at the end by its own command: otherwise every test waits seconds
# for the server to exit, and a server started by CTest inherits its pipes
# and keeps it from ending.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh g++-mingw-w64-x86-64-posix wine64 wine

build=${TESSAREL_WINDOWS_BUILD:-build-windows}
jobs=${TESSAREL_JOBS:-2}
started=$SECONDS

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
      -DTESSAREL_BUILD_APP=OFF -DTESSAREL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target engine_tests backup_tests

case $build in
  /*) export WINEPREFIX="$build/wineprefix" ;;
  *) export WINEPREFIX="$PWD/$build/wineprefix" ;;
esac
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64

mkdir -p "$WINEPREFIX"
trap 'wineserver -k 2>/dev/null || true' EXIT
# Status 2: a server for this prefix runs already, which serves as well.
# Its output goes nowhere: a server that kept this script's pipes open would
# keep whoever reads them waiting.
wineserver -p </dev/null >/dev/null 2>&1 || [ $? -eq 2 ]
# The first start creates or updates the prefix, which takes a while; its
# chatter goes to a log.
"$wine" cmd /c exit </dev/null >"$build/wine-first-start.log" 2>&1

echo "== Engine tests on Windows (mingw-w64 build under Wine)"
status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" || status=1
echo "Windows suite: $((SECONDS - started)) s"
exit $status
