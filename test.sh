#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest: the
# whole suite in Release, then the engine's tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the engine's tests built for Windows and
# run under Wine, then the program's tests built for Windows and run under
# Wine when the static Qt for Windows is at hand, with the update from end to
# end.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTESSAREL_SANITIZE=ON \
      -DTESSAREL_BUILD_APP=OFF -DTESSAREL_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"

status=0
echo "== Engine tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ctest --test-dir build-asan --output-on-failure -j "$jobs" || status=1
echo "== Every test, Release build"
ctest --test-dir build --output-on-failure -j "$jobs" || status=1
TESSAREL_JOBS="$jobs" tools/windows-tests.sh || status=1
# The program's tests on Windows need the static Qt for Windows: unpacked from
# the shared cache when it is there, else built by its script (over an hour).
if tools/build-qt-windows.sh --check; then
  TESSAREL_JOBS="$jobs" tools/windows-app-tests.sh || status=1
  # The update from end to end; the release it builds installs NSIS when missing.
  TESSAREL_JOBS="$jobs" tools/windows-update-test.sh || status=1
else
  echo "== Program tests on Windows skipped: no Qt for Windows; tools/build-qt-windows.sh builds it"
fi
exit $status
