# Sourced by the Windows scripts of tools/: Wine without a display or its
# chatter, one wineserver per prefix for the script's life, and a bounded
# condition wait.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
# Wine hands no variable beginning with QT_ to Windows programs, but gives
# them WINEQT_… under its QT_… name. Without a console, Qt Test sends its
# log to the debugger (OutputDebugString), which WINEDEBUG=-all silences:
# this sends it to the standard output, where CTest shows it.
export WINEQT_FORCE_STDERR_LOGGING=1
unset DISPLAY WAYLAND_DISPLAY
wine=$(command -v wine64 || true)
[ -n "$wine" ] || wine=/usr/lib/wine/wine64

# wine_prefix FOLDER [fresh]: uses FOLDER as the Wine prefix (emptied first
# with "fresh"), creates it and keeps a wineserver on it until the script ends.
wine_prefix() {
  case $1 in
    /*) export WINEPREFIX=$1 ;;
    *) export WINEPREFIX=$PWD/$1 ;;
  esac
  if [ "${2:-}" = fresh ] && [ -e "$WINEPREFIX" ]; then
    WINEPREFIX=$WINEPREFIX wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
  fi
  mkdir -p "$WINEPREFIX"
  trap 'wineserver -k 2>/dev/null || true' EXIT
  # Status 2: a server runs on this prefix already, which serves as well.
  wineserver -p </dev/null >/dev/null 2>&1 || [ $? -eq 2 ]
  "$wine" cmd /c exit </dev/null >"$WINEPREFIX.first-start.log" 2>&1
}

# wait_for SECONDS command...: until the command succeeds, at most SECONDS.
wait_for() {
  local limit=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -lt $limit ] || return 0
    sleep 0.5
  done
}
