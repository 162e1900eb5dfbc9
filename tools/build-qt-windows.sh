#!/usr/bin/env bash
# Makes a static Qt 6.4.2 for 64-bit Windows (mingw-w64) available and prints
# its folder on the last line of standard output:
#
#   tools/build-qt-windows.sh            # reuse, unpack or build; print the folder
#   tools/build-qt-windows.sh --check    # status 0 when it is or can be had without
#                                        # building from source (nothing is done)
#
# The folder lies outside the repository: TESSAREL_QT_WINDOWS, else
# /var/cache/tessarel/qt-6.4.2-mingw-w64-static. An installed tree (marked by
# its .tessarel-ready file) is reused as it is. Otherwise, when the archive
# qt-6.4.2-mingw-w64-static.tar.xz lies in ../shared/cache/ beside the
# repository (or in TESSAREL_QT_ARCHIVE_DIR), its SHA-256 is checked and it is
# unpacked. Otherwise Qt is built from Debian's qt6-base source package, which
# takes over an hour on two cores (TESSAREL_JOBS, default 2).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

QT_VERSION=6.4.2
QT_NAME=qt-$QT_VERSION-mingw-w64-static
ARCHIVE_SHA256=e464d9402d6f026e4c3069e3985f4536e2aff39d809e66a0d51fa29c6bc35a10
prefix=${TESSAREL_QT_WINDOWS:-/var/cache/tessarel/$QT_NAME}
# The shared cache lies beside the repository; for a git worktree, also
# beside the main checkout that holds it.
archive=
for folder in ${TESSAREL_QT_ARCHIVE_DIR:+"$TESSAREL_QT_ARCHIVE_DIR"} "$repo/../shared/cache" \
              "$(git -C "$repo" rev-parse --path-format=absolute --git-common-dir 2>/dev/null || echo /nonexistent)/../../shared/cache"; do
  if [ -f "$folder/$QT_NAME.tar.xz" ]; then archive=$folder/$QT_NAME.tar.xz; break; fi
done
jobs=${TESSAREL_JOBS:-2}
ready=$prefix/.tessarel-ready

say() { echo "build-qt-windows: $*" >&2; }

if [ "${1:-}" = --check ]; then
  [ -f "$ready" ] || [ -n "$archive" ]
  exit
fi

if [ -f "$ready" ]; then
  echo "$prefix"
  exit 0
fi

# Everything goes to a scratch folder beside the final one and is renamed into
# place when complete, so an interrupted run never leaves a tree that looks ready.
parent=$(dirname "$prefix")
mkdir -p "$parent"
scratch=$(mktemp -d "$parent/.$QT_NAME.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

install_tree() {  # install_tree FOLDER: FOLDER becomes the prefix
  echo "$1" >"$1/.tessarel-ready"
  rm -rf "$prefix"
  mv "$1" "$prefix"
}

if [ -n "$archive" ]; then
  say "checking $archive"
  actual=$(sha256sum "$archive" | cut -d' ' -f1)
  if [ "$actual" != "$ARCHIVE_SHA256" ]; then
    say "SHA-256 mismatch: $actual, expected $ARCHIVE_SHA256"
    exit 1
  fi
  say "unpacking into $prefix"
  tar -xJf "$archive" -C "$scratch"
  [ -f "$scratch/$QT_NAME/lib/cmake/Qt6/Qt6Config.cmake" ] || { say "the archive holds no $QT_NAME/ Qt tree"; exit 1; }
  install_tree "$scratch/$QT_NAME"
  echo "$prefix"
  exit 0
fi

say "no $QT_NAME.tar.xz in ../shared/cache: building Qt $QT_VERSION for Windows from Debian's source (over an hour)"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# 1. The source package: a deb-src entry like the machine's Debian entry.
sources=/etc/apt/sources.list.d/tessarel-deb-src.sources
if ! apt-get source --print-uris qt6-base >/dev/null 2>&1; then
  uri=$(awk '/^URIs:/ && $2 ~ /debian\/?$/ {print $2; exit}' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
  [ -n "$uri" ] || uri=$(awk '$1 == "deb" && $0 !~ /security/ {for (i = 2; i <= NF; i++) if ($i ~ /^https?:/) {print $i; exit}}' \
                          /etc/apt/sources.list 2>/dev/null || true)
  [ -n "$uri" ] || uri=http://deb.debian.org/debian
  say "adding $sources ($uri bookworm main)"
  printf 'Types: deb-src\nURIs: %s\nSuites: bookworm\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$uri" | "${sudo_cmd[@]}" tee "$sources" >/dev/null
  "${sudo_cmd[@]}" apt-get update -qq
fi
"$repo/tools/install-deps.sh" dpkg-dev cmake ninja-build g++-mingw-w64-x86-64-posix qt6-base-dev-tools xz-utils

work=$scratch/work
mkdir -p "$work"
(cd "$work" && apt-get source -qq qt6-base)
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'qtbase-everywhere-src-*' | head -n1)
[ -n "$src" ] || src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -n1)
[ -n "$src" ] || { say "apt-get source qt6-base gave no source folder"; exit 1; }

# 2. With OpenGL off, 6.4.2's Windows platform plugin still reads dynamicgl
#    code in one file; both of its tests also ask for OpenGL.
window_cpp=$src/src/plugins/platforms/windows/qwindowswindow.cpp
count=$(grep -c '^#if QT_CONFIG(dynamicgl)$' "$window_cpp" || true)
[ "$count" -eq 2 ] || { say "expected two '#if QT_CONFIG(dynamicgl)' lines in $window_cpp, found $count"; exit 1; }
sed -i 's/^#if QT_CONFIG(dynamicgl)$/#if QT_CONFIG(dynamicgl) \&\& QT_CONFIG(opengl)/' "$window_cpp"

# 3. Configure with the mingw-w64 compilers (POSIX threads) and Debian's host tools.
toolchain=$work/mingw-w64-x86_64-qt.cmake
cat >"$toolchain" <<'EOF'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -G Ninja -S "$src" -B "$work/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" "${launcher[@]}" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
  -DFEATURE_sql=OFF -DFEATURE_opengl=OFF -DFEATURE_dbus=OFF -DFEATURE_tabletevent=OFF \
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_freetype=OFF \
  -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_jpeg=OFF -DFEATURE_system_doubleconversion=OFF \
  -DFEATURE_concurrent=ON -DFEATURE_testlib=ON -DFEATURE_printsupport=ON \
  -DFEATURE_openssl=OFF -DFEATURE_schannel=ON

# 4. Build, then install where the tree stays (its prefix is written into it);
#    the ready mark comes last, so a failed install is redone next time.
cmake --build "$work/build" --parallel "$jobs"
rm -rf "$prefix"
cmake --install "$work/build"
[ -f "$prefix/lib/cmake/Qt6/Qt6Config.cmake" ] || { say "the install holds no Qt6Config.cmake"; exit 1; }
echo "$prefix" >"$ready"
echo "$prefix"
