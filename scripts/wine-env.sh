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

# Starts X server $2 with the arguments after it on the first free display, its output in file
# $1, and waits for its socket; sets _x_display and _x_pid. Runs that start at the same moment
# would all find the same free number, and all but one would then test on that one's display
# (in a network namespace of its own a second server even starts there, and takes the socket
# file): so the number is chosen, and the server's lock file made, under one lock that all runs
# share.
_start_x() {
  local log=$1 server=$2 choice=/tmp/.quelto-x-display.lock i
  shift 2
  [ -e "$choice" ] || : >>"$choice" 2>/dev/null || true
  exec 9<"$choice" && flock 9
  if ! _x_display=$(_free_display); then
    exec 9<&-
    say "no free X display"
    return 1
  fi
  "$server" ":$_x_display" "$@" >"$log" 2>&1 9<&- &
  _x_pid=$!
  for i in $(seq 400); do
    [ -e "/tmp/.X$_x_display-lock" ] || [ -e "/tmp/.X11-unix/X$_x_display" ] && break
    kill -0 "$_x_pid" 2>/dev/null || break
    sleep 0.05
  done
  exec 9<&-
  for i in $(seq 400); do
    [ -e "/tmp/.X11-unix/X$_x_display" ] && return 0
    kill -0 "$_x_pid" 2>/dev/null || break
    sleep 0.05
  done
  say "$server did not start on :$_x_display: $(cat "$log")"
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
  local i
  _start_x "$QUELTO_WINE_DIR/xvfb.log" Xvfb -screen 0 "${QUELTO_SCREEN}x24" -nolisten tcp || return 1
  QUELTO_XVFB_PID=$_x_pid
  export DISPLAY=":$_x_display"
  if [ "$QUELTO_MONITORS" = 2 ]; then _start_two_heads || return 1; fi
  export WINEPREFIX="$QUELTO_WINE_DIR/prefix" WINEARCH=win32 WINEDEBUG=-all
  # The tests put scripted libraries (secur32.dll, pdh.dll, iphlpapi.dll) in the prefix's system
  # directory, which Wine takes only with these overrides in the environment of the whole run;
  # while the directory holds Wine's own placeholder file, Wine keeps its builtin. "n,b" is
  # also the order Windows uses for libraries that are not among its known ones, so a pdh.dll,
  # iphlpapi.dll or comctl32.dll planted beside a program is found as it would be there.
  export WINEDLLOVERRIDES="mscoree,mshtml=;secur32,pdh,iphlpapi,comctl32=n,b"
  # Unix file names are UTF-8 to Wine only under a UTF-8 locale: folder names in any script.
  export LANG=C.UTF-8
  unset LC_ALL LC_CTYPE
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

# Waits until no new process of Wine's own has started in this prefix for $1 seconds, at most $2
# seconds; says how long it waited. A fresh prefix keeps starting service processes for about
# 40 s after wineboot, one of them a driver host that loads the system directory's iphlpapi.dll
# and keeps it: one started while a test's stand-in lies there holds the stand-in for good, and
# the test can neither put the original back nor can the next one install its own. So the tests
# wait for this before they place a stand-in (wine_env_watch_settle).
# Wine's own processes of this prefix, by /proc entry: those whose image lies in the Windows
# folder (a Wine process's command line is its Windows one). The shell's own helpers, which have
# its WINEPREFIX too, are no Wine processes, and the tests' programs, which start all the time,
# are not Wine's.
_wine_processes() {
  local environ dir
  for environ in $(grep -lzxF "WINEPREFIX=$WINEPREFIX" /proc/[0-9]*/environ 2>/dev/null); do
    dir=${environ%/environ}
    case $(readlink "$dir/exe" 2>/dev/null) in */wine | */wine-preloader | */wine64*) ;; *) continue ;; esac
    tr '\0' ' ' <"$dir/cmdline" 2>/dev/null | grep -qiE '^"?c:\\windows\\' && echo "$dir"
  done | sort
}

wine_env_settle() {
  local quiet=$1 limit=$2 start=$SECONDS last=$SECONDS seen="" now
  while [ $((SECONDS - start)) -lt "$limit" ] && [ $((SECONDS - last)) -lt "$quiet" ]; do
    now=$(_wine_processes)
    if [ -n "$(comm -13 <(printf '%s\n' "$seen") <(printf '%s\n' "$now"))" ]; then last=$SECONDS; fi
    seen=$now
    sleep 0.5
  done
  say "the prefix settled $((last - start)) s after its start (waited $((SECONDS - start)) s)"
}

# Watches the fresh prefix settle in the background (wine_env_settle 15 90) and makes the file
# that QUELTO_PREFIX_SETTLED names once it has; a test waits for that file only before it puts a
# stand-in library into the system directory, so the other tests start at once.
wine_env_watch_settle() {
  export QUELTO_PREFIX_SETTLED="$QUELTO_WINE_DIR/settled"
  (wine_env_settle 15 90 && : >"$QUELTO_PREFIX_SETTLED") </dev/null >"$QUELTO_WINE_DIR/settle.log" 2>&1 &
  QUELTO_SETTLE_PID=$!
}

# A nested X server inside the Xvfb display, with two heads joined by Xinerama; DISPLAY then
# names it.
_start_two_heads() {
  _start_x "$QUELTO_WINE_DIR/xephyr.log" Xephyr -screen 1280x800 -screen 1024x768 +xinerama \
    -nolisten tcp || return 1
  QUELTO_XEPHYR_PID=$_x_pid
  export QUELTO_XEPHYR_PID
  export DISPLAY=":$_x_display"
}

wine_screenshot() {
  local out=$1
  import -window root -display "$DISPLAY" "$out" 2>/dev/null || xwd -root -silent | convert xwd:- "$out"
}

wine_env_stop() {
  if [ -n "${QUELTO_SETTLE_PID:-}" ]; then
    kill "$QUELTO_SETTLE_PID" 2>/dev/null || true
    wait "$QUELTO_SETTLE_PID" 2>/dev/null || true
  fi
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
  unset QUELTO_XVFB_PID QUELTO_XEPHYR_PID QUELTO_SETTLE_PID
}
