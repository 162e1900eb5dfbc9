#!/usr/bin/env bash
# Tests the Windows installer under Wine, with no display:
#
#   tools/windows-installer-tests.sh Setup_KVO_Tessarel_<version>.exe
#
# 1. a silent installation with the switches the program's update passes
#    (/SILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS /relaunch=1):
#    the files, the Start-menu shortcut and the Add/Remove Programs entry are
#    in place, and the installed program has been started;
# 2. the same installation again while that program runs: it is closed and
#    started again, new;
# 3. a silent uninstallation: the program is closed, the files, the shortcut
#    and the entry are gone, the user's settings and a backup stay.
# The Wine prefix is a fresh one in TESSAREL_WINDOWS_APP_BUILD
# (build-windows-app)/wineprefix-installer. Exit status 0 when all passed.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 Setup.exe" >&2; exit 2; }
setup=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
cd "$(dirname "$0")/.."
source tools/windows-wine-env.sh
wine_prefix "${TESSAREL_WINDOWS_APP_BUILD:-build-windows-app}/wineprefix-installer" fresh
started=$SECONDS

installed="$WINEPREFIX/drive_c/Program Files/KVO Tessarel"
shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/KVO Tessarel.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KVO Tessarel'
appdata="$WINEPREFIX/drive_c/users/${USER:-$(id -un)}/AppData/Roaming"
# The relaunched program runs offscreen: there is no display.
export QT_QPA_PLATFORM=offscreen

failures=0
check() {  # check "what" command...
  local what=$1
  shift
  if "$@"; then echo "  ok: $what"; else echo "  FAILED: $what"; failures=$((failures + 1)); fi
}
registry_value() { "$wine" reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' | awk -v name="$1" '$1 == name {$1 = ""; $2 = ""; sub(/^  */, ""); print}'; }
program_pid() { pgrep -f '^C:\\Program Files\\KVO Tessarel\\KVO_Tessarel.exe$' | head -n1; }

echo "== Silent installation with the update's switches"
"$wine" "$setup" /SILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS /relaunch=1
for name in KVO_Tessarel.exe tessarel.exe Desinstaller_KVO_Tessarel.exe Guide_Utilisateur_KVO_Tessarel.pdf \
            CONDITIONS_UTILISATION.txt services_en_ligne.json assets/tessarel.ico assets/tessarel_wordmark.png \
            assets/tessarel_mirror_emblem.png translations/qtbase_fr.qm; do
  check "$name installed" test -s "$installed/$name"
done
check "the command line answers --help" bash -c '"$0" "$1" --help 2>/dev/null | tr -d "\r" | grep -q "^Codes de sortie"' "$wine" "$installed/tessarel.exe"
check "the command line refuses wrong arguments with 64" bash -c '"$0" "$1" --vite >/dev/null 2>&1; test $? -eq 64' "$wine" "$installed/tessarel.exe"
check "no DLL beside the program" test -z "$(find "$installed" -iname '*.dll')"
check "Start-menu shortcut" test -s "$shortcut"
check "Add/Remove Programs entry" test "$(registry_value DisplayName)" = "KVO Tessarel"
check "uninstaller registered" test "$(registry_value UninstallString)" = '"C:\Program Files\KVO Tessarel\Desinstaller_KVO_Tessarel.exe"'
check "silent uninstaller registered" test -n "$(registry_value QuietUninstallString)"
wait_for 30 test -n "$(program_pid)"
first=$(program_pid)
check "the installed program was started (/relaunch=1)" test -n "$first"

echo "== The same installation over the running program"
"$wine" "$setup" /SILENT /SUPPRESSMSGBOXES /NORESTART /CLOSEAPPLICATIONS /relaunch=1
check "the running program was closed (/CLOSEAPPLICATIONS)" test ! -e "/proc/$first"
wait_for 30 test -n "$(program_pid)"
check "and started again" test -n "$(program_pid)"

echo "== Silent uninstallation"
mkdir -p "$appdata/KVO Tessarel" "$WINEPREFIX/drive_c/Sauvegardes/Photos"
printf '{\n  "source": "C:\\\\Photos"\n}' >"$appdata/KVO Tessarel/kvo_tessarel_config.json"
echo photo >"$WINEPREFIX/drive_c/Sauvegardes/Photos/photo.jpg"
"$wine" "$installed/Desinstaller_KVO_Tessarel.exe" /S
# The uninstaller runs from a copy of itself and returns at once.
wait_for 60 test ! -e "$installed"
check "program folder removed" test ! -e "$installed"
check "program closed" test -z "$(program_pid)"
check "shortcut removed" test ! -e "$shortcut"
check "Add/Remove Programs entry removed" test -z "$(registry_value DisplayName)"
check "settings kept" test -s "$appdata/KVO Tessarel/kvo_tessarel_config.json"
check "backup kept" test -s "$WINEPREFIX/drive_c/Sauvegardes/Photos/photo.jpg"

echo "Installer tests: $((SECONDS - started)) s, $failures failure(s)"
[ "$failures" -eq 0 ]
