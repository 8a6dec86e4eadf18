# A private Wine environment on a private X display, for running and testing Quelto.
# Source it, then: wine_env_start [--keep DIR]; ... ; wine_env_stop
# shellcheck shell=bash

QUELTO_SCREEN=${QUELTO_SCREEN:-1280x800}
# 2: two monitors side by side (1280x800, then 1024x768 to its right) and no virtual desktop.
QUELTO_MONITORS=${QUELTO_MONITORS:-1}

# The first free display number from 90 on.
_free_display() {
  local n
  for n in $(seq 90 190); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then echo "$n"; return 0; fi
  done
  return 1
}

# The virtual desktop with its taskbar and notification area; or, for two monitors, Wine
# without XRandR, so that it takes the monitors from the Xinerama heads (a virtual desktop shows
# one monitor whatever X has).
_wine_display_keys() {
  if [ "$QUELTO_MONITORS" = 2 ]; then
    printf '%s\n' '[HKEY_CURRENT_USER\Software\Wine\X11 Driver]' '"UseXRandR"="N"'
    return 0
  fi
  cat <<REG
[HKEY_CURRENT_USER\\Software\\Wine\\Explorer]
"Desktop"="shell"

[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]
"shell"="$QUELTO_SCREEN"
REG
}

_wine_registry() {
  cat <<REG
REGEDIT4

$(_wine_display_keys)

[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]
"Times New Roman"="Liberation Serif"

[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]
"ShowCrashDialog"=dword:00000000
REG
}

# Starts Xvfb, a persistent wineserver for a fresh prefix, the virtual desktop's keep-alive.
# Sets DISPLAY, WINEPREFIX, WINEARCH, WINEDEBUG, WINEDLLOVERRIDES, QUELTO_WINE_DIR.
wine_env_start() {
  QUELTO_WINE_DIR=$(mktemp -d /tmp/quelto-wine.XXXXXX)
  local display
  display=$(_free_display) || { say "no free X display"; return 1; }
  Xvfb ":$display" -screen 0 "${QUELTO_SCREEN}x24" -nolisten tcp >"$QUELTO_WINE_DIR/xvfb.log" 2>&1 &
  QUELTO_XVFB_PID=$!
  export DISPLAY=":$display"
  local i
  for i in $(seq 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.05; done
  if [ "$QUELTO_MONITORS" = 2 ]; then _start_two_heads || return 1; fi
  export WINEPREFIX="$QUELTO_WINE_DIR/prefix" WINEARCH=win32 WINEDEBUG=-all
  # Tests put scripted stand-ins of these libraries where the program loads them from (secur32.dll
  # and iphlpapi.dll over the files in the prefix's system directory). Wine takes such a file
  # only with the library named native first in the environment of the whole run; while the file
  # there is still Wine's own placeholder, it keeps its builtin.
  export WINEDLLOVERRIDES="mscoree,mshtml=;secur32,pdh,iphlpapi,comctl32=n,b"
  export QUELTO_WINE_DIR QUELTO_XVFB_PID
  # Without a persistent server, Wine's service processes inherit the first process's output
  # and whoever reads it waits for them.
  mkdir -p "$WINEPREFIX"
  wineserver -p
  wineboot -i >"$QUELTO_WINE_DIR/wineboot.log" 2>&1
  mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
  cp /usr/share/wine/fonts/*.ttf /usr/share/wine/fonts/*.fon "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
  _wine_registry >"$QUELTO_WINE_DIR/settings.reg"
  wine regedit /S "$QUELTO_WINE_DIR/settings.reg" >/dev/null 2>&1
  if [ "$QUELTO_MONITORS" = 2 ]; then
    # The monitors are read when the server's first process starts: start it afresh.
    wineserver -k
    wineserver -p
  fi
  wine cmd /c exit >/dev/null 2>&1
  local keepalive="${QUELTO_FIXTURES_DIR:-$QUELTO_BUILD_DIR/win/fixtures}/keepalive.exe"
  if [ -f "$keepalive" ]; then
    wine "$keepalive" >/dev/null 2>&1 &
  fi
  # The desktop (with its taskbar and notification area) is up once its X window exists; the
  # first one in a fresh prefix takes several seconds.
  [ "$QUELTO_MONITORS" = 2 ] && return 0
  for i in $(seq 300); do
    xwininfo -root -tree 2>/dev/null | grep -q 'Wine desktop' && break
    sleep 0.1
  done
}

# A nested X server inside the Xvfb display, with two heads joined by Xinerama; DISPLAY then
# names it.
_start_two_heads() {
  local nested i
  nested=$(_free_display) || { say "no free X display"; return 1; }
  Xephyr ":$nested" -screen 1280x800 -screen 1024x768 +xinerama -nolisten tcp \
    >"$QUELTO_WINE_DIR/xephyr.log" 2>&1 &
  QUELTO_XEPHYR_PID=$!
  export QUELTO_XEPHYR_PID
  for i in $(seq 100); do [ -e "/tmp/.X11-unix/X$nested" ] && break; sleep 0.05; done
  export DISPLAY=":$nested"
}

wine_screenshot() {
  local out=$1
  import -window root -display "$DISPLAY" "$out" 2>/dev/null || xwd -root -silent | convert xwd:- "$out"
}

wine_env_stop() {
  [ -n "${WINEPREFIX:-}" ] && wineserver -k >/dev/null 2>&1 || true
  if [ -n "${QUELTO_XEPHYR_PID:-}" ]; then
    kill "$QUELTO_XEPHYR_PID" 2>/dev/null || true
    wait "$QUELTO_XEPHYR_PID" 2>/dev/null || true
  fi
  if [ -n "${QUELTO_XVFB_PID:-}" ]; then
    kill "$QUELTO_XVFB_PID" 2>/dev/null || true
    wait "$QUELTO_XVFB_PID" 2>/dev/null || true
  fi
  [ -n "${QUELTO_WINE_DIR:-}" ] && [ -z "${QUELTO_KEEP_WINE:-}" ] && rm -rf "$QUELTO_WINE_DIR"
  unset QUELTO_XVFB_PID QUELTO_XEPHYR_PID
}
