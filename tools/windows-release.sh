#!/usr/bin/env bash
# Builds the Windows release of KVO Tessarel:
#
#   tools/windows-release.sh OUT_DIR
#
# leaves OUT_DIR/KVO_Tessarel.exe (the packaged program: one static
# executable, no DLL beside it) and OUT_DIR/Setup_KVO_Tessarel_<version>.exe
# (its installer, made with NSIS). Makes the static Qt for Windows first when
# it is missing (tools/build-qt-windows.sh). The build folder is
# build-windows-app, or TESSAREL_WINDOWS_APP_BUILD; TESSAREL_JOBS sets the
# parallelism (2).
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 OUT_DIR" >&2; exit 2; }
repo=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
cd "$repo"

tools/install-deps.sh g++-mingw-w64-x86-64-posix nsis qt6-translations-l10n
build=${TESSAREL_WINDOWS_APP_BUILD:-build-windows-app}
jobs=${TESSAREL_JOBS:-2}
started=$SECONDS

qt=$(tools/build-qt-windows.sh | tail -n1)
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
      -DTESSAREL_QT_WINDOWS="$qt" -DTESSAREL_PACKAGED=ON -DTESSAREL_BUILD_BENCH=OFF -DTESSAREL_BUILD_ENGINE_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$jobs" --target KVO_Tessarel shipped_documents
built=$SECONDS

# The version texts, from the program's own constants.
constant() { sed -n "s/^inline constexpr std::string_view $1 = \"\\(.*\\)\";$/\\1/p" backup/include/product.hpp; }
version=$(constant APP_VERSION)
app_build=$(constant APP_BUILD)
[ -n "$version" ] && [ -n "$app_build" ] || { echo "APP_VERSION or APP_BUILD not found in backup/include/product.hpp" >&2; exit 1; }
numbers=($(grep -o '[0-9]\+' <<<"$version" | head -n3) 0 0 0)
version_numbers="${numbers[0]}.${numbers[1]}.${numbers[2]}.$app_build"
# The installer's name as the program's update names it: spaces and what a
# file name cannot hold become "_".
file_version=$(sed 's#[][ \\/:*?"<>|[:cntrl:]]#_#g' <<<"$version")

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
app=$build/app
x86_64-w64-mingw32-strip -o "$stage/KVO_Tessarel.exe" "$app/KVO_Tessarel.exe"
for name in Guide_Utilisateur_KVO_Tessarel.pdf CONDITIONS_UTILISATION.txt services_en_ligne.json; do
  cp "$app/$name" "$stage/"
done
mkdir "$stage/assets"
cp "$app"/assets/*.png "$app"/assets/*.ico "$stage/assets/"
# Qt's own texts in French (boxes' buttons, the folder picker): the static Qt
# has no translations of its own; the .qm files of the same Qt version, from
# the Debian package qt6-translations-l10n, serve on every platform.
qm=/usr/share/qt6/translations/qtbase_fr.qm
[ -f "$qm" ] || { echo "$qm is missing: install qt6-translations-l10n" >&2; exit 1; }
mkdir "$stage/translations"
cp "$qm" "$stage/translations/"

cp "$stage/KVO_Tessarel.exe" "$out/KVO_Tessarel.exe"
setup=$out/Setup_KVO_Tessarel_$file_version.exe
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DVERSION_NUMBERS="$version_numbers" -DSTAGE="$stage" \
         -DOUTFILE="$setup" packaging/windows/installer.nsi

echo "KVO_Tessarel.exe: $(stat -c %s "$out/KVO_Tessarel.exe") bytes"
echo "$(basename "$setup"): $(stat -c %s "$setup") bytes"
echo "Windows release: $((built - started)) s to build, $((SECONDS - built)) s to package, in $out"
