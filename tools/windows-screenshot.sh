#!/usr/bin/env bash
# Pictures of the installed Windows program as a Windows user sees it, under
# Wine and a virtual X display (Xvfb):
#
#   tools/windows-screenshot.sh Setup_KVO_Tessarel_<version>.exe [OUT_DIR]
#
# installs the program silently into a fresh Wine prefix, starts it from its
# installation folder and saves the whole screen as PNG files in OUT_DIR
# (default build-windows-app/screenshots): premier-lancement.png, the first
# start with its welcome notice, and fenetre-principale.png, a later start.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 Setup.exe [OUT_DIR]" >&2; exit 2; }
setup=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
cd "$(dirname "$0")/.."
build=${TESSAREL_WINDOWS_APP_BUILD:-build-windows-app}
out=${2:-$build/screenshots}
mkdir -p "$out"
out=$(cd "$out" && pwd)
tools/install-deps.sh xvfb xauth imagemagick x11-utils
source tools/windows-wine-env.sh
wine_prefix "$build/wineprefix-screenshot" fresh
unset QT_QPA_PLATFORM

"$wine" "$setup" /SILENT /SUPPRESSMSGBOXES /NORESTART
program='C:\Program Files\KVO Tessarel\KVO_Tessarel.exe'
[ -e "$WINEPREFIX/drive_c/Program Files/KVO Tessarel/KVO_Tessarel.exe" ] || { echo "the installation failed" >&2; exit 1; }

# shoot NAME TITLE: starts the program on the virtual display, waits for a
# window of that title, lets it draw and saves the screen.
shoot() {
  xvfb-run -a -s "-screen 0 1280x960x24" bash -c '
    set -u
    cd "$WINEPREFIX/drive_c/Program Files/KVO Tessarel"
    "$1" "$2" >/dev/null 2>&1 &
    # A first start in a fresh prefix on a busy machine may take a minute or more.
    for _ in $(seq 360); do
      xwininfo -root -tree 2>/dev/null | grep -qF "\"$4" && break
      sleep 0.5
    done
    xwininfo -root -tree 2>/dev/null | grep -qF "\"$4" || { echo "no window \"$4\" appeared" >&2; exit 1; }
    # The first pump passes, the disk lines and the pictures; under Wine the
    # first frames show the window smaller than it is (about 1020x765 of
    # its 1180x880) for some seconds.
    sleep 15
    import -window root "$3"
    "$1" taskkill /F /IM KVO_Tessarel.exe >/dev/null 2>&1 || true
    wait
  ' shoot "$wine" "$program" "$out/$1" "$2"
  echo "$out/$1"
}

shoot premier-lancement.png "Bienvenue dans KVO Tessarel"
# A later start: the notice has been seen.
settings="$WINEPREFIX/drive_c/users/${USER:-$(id -un)}/AppData/Roaming/KVO Tessarel"
mkdir -p "$settings"
printf '{\r\n  "notice_08_seen": true\r\n}' >"$settings/kvo_tessarel_config.json"
shoot fenetre-principale.png "KVO Tessarel — Standard Edition"
