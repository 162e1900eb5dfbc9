#!/usr/bin/env bash
# Builds the program's Qt tests for Windows against the static Qt of
# tools/build-qt-windows.sh (made first when missing) and runs them under
# Wine through CTest, on the offscreen platform, with no display. Exit
# status: CTest's. The build folder is build-windows-app, or
# TESSAREL_WINDOWS_APP_BUILD; TESSAREL_JOBS sets the parallelism (2).
# The tests left out on Windows, and why, are listed in tests/app/CMakeLists.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh g++-mingw-w64-x86-64-posix wine64 wine
build=${TESSAREL_WINDOWS_APP_BUILD:-build-windows-app}
jobs=${TESSAREL_JOBS:-2}
started=$SECONDS

qt=$(tools/build-qt-windows.sh | tail -n1)
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# The same configuration as tools/windows-release.sh, so both share one build.
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
      -DTESSAREL_QT_WINDOWS="$qt" -DTESSAREL_PACKAGED=ON -DTESSAREL_BUILD_BENCH=OFF -DTESSAREL_BUILD_ENGINE_TESTS=OFF "${launcher[@]}" >/dev/null
tests=$(sed -n 's/^\([a-z_]*_test\):.*/\1/p' <(cmake --build "$build" --target help | sed 's/^\.\.\. //;s/$/:/') |
        grep -v '^engine_tests$' || true)
# The command line's tests too: tessarel.exe run on real folders.
tests="$tests cli_tests"
# shellcheck disable=SC2086
cmake --build "$build" -j "$jobs" --target $tests
built=$SECONDS

source tools/windows-wine-env.sh
wine_prefix "$build/wineprefix"
export QT_QPA_PLATFORM=offscreen

echo "== Program tests on Windows (mingw-w64 build under Wine)"
status=0
ctest --test-dir "$build" --output-on-failure -j "$jobs" -R '^(app|cli)\.' || status=1
echo "Windows program tests: $((built - started)) s to build, $((SECONDS - built)) s to run"
exit $status
