#!/usr/bin/env bash
# The update from end to end under Wine, with no display:
#
#   tools/windows-update-test.sh
#
# 1. builds the release (tools/windows-release.sh) and installs it silently:
#    the version in hand;
# 2. makes the installer of a newer version, 0.9 Beta, from the same files,
#    and serves it with its manifest from a local HTTPS server
#    (tests/app/data/https_test_server.py) under a certificate authority made
#    here by the openssl command;
# 3. runs the update driver (tests/app/update_end_to_end.cpp): the program's
#    own check, download, SHA-256 verification and installer launch, with the
#    test's authority trusted through the test-only seam (the program itself
#    trusts the platform's authorities alone and downloads only from the
#    publisher's hosts, which the check confirms by offering no automatic
#    installation from this server; the seam lets the download alone come
#    from it);
# 4. checks that the installer came with the manifest's digest into a
#    folder of its own in the temporary folder, that the main window closed
#    once it was launched, and that the installed version is then 0.9 Beta,
#    started again (/relaunch=1).
# Uses build-windows-app, or TESSAREL_WINDOWS_APP_BUILD; the Wine prefix is a
# fresh one there (wineprefix-update). Exit status 0 when all passed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TESSAREL_WINDOWS_APP_BUILD:-build-windows-app}
started=$SECONDS

work=$PWD/$build/update-test
rm -rf "$work"
mkdir -p "$work/release" "$work/www" "$work/pki"
tools/windows-release.sh "$work/release" >"$work/release.log"
cmake --build "$build" -j "${TESSAREL_JOBS:-2}" --target update_end_to_end >"$work/driver-build.log"
driver=$PWD/$build/tests/app/update_end_to_end.exe
old_setup=$(ls "$work"/release/Setup_KVO_Tessarel_*.exe)
built=$SECONDS

source tools/windows-wine-env.sh
wine_prefix "$build/wineprefix-update" fresh
installed="$WINEPREFIX/drive_c/Program Files/KVO Tessarel"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KVO Tessarel'
registry_value() { "$wine" reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | awk -v name="$1" '$1 == name {$1 = ""; $2 = ""; sub(/^  */, ""); print}'; }
program_pid() { pgrep -f '^C:\\Program Files\\KVO Tessarel\\KVO_Tessarel.exe$' | head -n1 || true; }

failures=0
check() {  # check "what" command...
  local what=$1
  shift
  if "$@"; then echo "  ok: $what"; else echo "  FAILED: $what"; failures=$((failures + 1)); fi
}

echo "== The version in hand, installed"
"$wine" "$old_setup" /SILENT /SUPPRESSMSGBOXES /NORESTART
old_version=$(registry_value DisplayVersion)
check "installed: $old_version" test -n "$old_version"

echo "== The newer version, published on a local HTTPS server"
# The installer of 0.9 Beta, from the files the release installed.
stage=$work/stage
cp -r "$installed" "$stage"
rm -f "$stage"/Desinstaller_*.exe
new_setup=$work/www/Setup_KVO_Tessarel_0.9_Beta.exe
makensis -V2 -INPUTCHARSET UTF8 -DVERSION="0.9 Beta" -DVERSION_NUMBERS=0.9.0.0 -DSTAGE="$stage" \
         -DOUTFILE="$new_setup" packaging/windows/installer.nsi
digest=$(sha256sum "$new_setup" | cut -d' ' -f1)

pki=$work/pki
new_key=(-newkey rsa:2048 -nodes)
openssl req -x509 "${new_key[@]}" -keyout "$pki/ca.key" -out "$pki/ca.pem" -days 2 -subj "/CN=Tessarel test authority" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req "${new_key[@]}" -keyout "$pki/server.key" -out "$pki/server.csr" -subj "/CN=127.0.0.1" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n' >"$pki/server.ext"
openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial -out "$pki/server.pem" \
        -days 2 -extfile "$pki/server.ext" 2>/dev/null
# The server sends its authority with its certificate: Qt's Schannel backend
# builds the chain from the system's stores and what the server sent, and
# only then compares its root with the authorities the seam added.
cat "$pki/server.pem" "$pki/ca.pem" >"$pki/chain.pem"

coproc server { exec python3 tests/app/data/https_test_server.py "$work/www" "$pki/chain.pem" "$pki/server.key" "$work/requests.log"; }
server_pid=$server_PID
trap 'kill "$server_pid" 2>/dev/null || true; wineserver -k 2>/dev/null || true' EXIT
read -r port <&"${server[0]}"
base=https://127.0.0.1:$port
printf '{"version": "0.9 Beta", "download_url": "%s/Setup_KVO_Tessarel_0.9_Beta.exe", "sha256": "%s"}\n' \
       "$base" "$digest" >"$work/www/manifest.json"

echo "== The update, from the check to the installer's launch"
log=$work/driver.log
status=0
"$wine" "$driver" -platform offscreen "$base/manifest.json" "Z:${pki//\//\\}\\ca.pem" "Z:${log//\//\\}" || status=$?
sed 's/^/  | /' "$log" 2>/dev/null || true
check "the check found 0.9 Beta, to download from the publisher's site (no official host here)" \
      grep -q '^check: Nouvelle version disponible : 0.9 Beta. Téléchargez-la depuis ' "$log"
check "manifest and installer requested with the updater's User-Agent" \
      test "$(grep -c $'\tKVO-Tessarel-Updater/' "$work/requests.log")" -ge 3
# Each download goes into a new folder of its own in the temporary folder.
downloaded=$(find "$WINEPREFIX/drive_c/users" -path '*/Temp/KVO_Tessarel_update_*/Setup_KVO_Tessarel_0.9_Beta.exe' | head -n1)
check "installer downloaded into a folder of its own in the temporary folder" test -n "$downloaded"
check "with the manifest's SHA-256" test "$(sha256sum "$downloaded" 2>/dev/null | cut -d' ' -f1)" = "$digest"
check "the main window closed once the installer was launched, no box shown" test "$status" -eq 0

echo "== The installed version afterwards"
wait_for 60 test "$(registry_value DisplayVersion)" = "0.9 Beta"
check "installed: 0.9 Beta" test "$(registry_value DisplayVersion)" = "0.9 Beta"
wait_for 30 test -n "$(program_pid)"
check "the installed program was started again (/relaunch=1)" test -n "$(program_pid)"

echo "Update test: $((built - started)) s to build, $((SECONDS - built)) s to run, $failures failure(s)"
[ "$failures" -eq 0 ]
