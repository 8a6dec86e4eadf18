# Shared by the scripts: paths, and installing what a fresh Debian machine lacks.
# shellcheck shell=bash

QUELTO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QUELTO_BUILD_DIR=${QUELTO_BUILD_DIR:-$QUELTO_ROOT/build}

say() { printf '%s\n' "$*" >&2; }

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

# Debian packages the build and the tests need: the MinGW-w64 cross compilers and windres,
# Wine with its 32-bit half, a virtual X display with the tools that drive and photograph it,
# fonts the dialogs ask for, GoogleTest (native library and sources), CMake, clang for fuzzing,
# the X libraries a native test helper reads the pointer's picture with, and a nested X server
# whose two heads give Wine two monitors (Wine reads them through the 32-bit Xinerama library).
QUELTO_PACKAGES="cmake ninja-build make g++ g++-mingw-w64-i686 binutils-mingw-w64-i686 wine wine32:i386 wine64
  xvfb xauth xdotool x11-utils imagemagick fonts-wine fonts-liberation googletest libgtest-dev clang libclang-rt-14-dev iproute2
  libx11-6 libxfixes3 xserver-xephyr libxinerama1:i386"

ensure_packages() {
  local missing=() pkg
  for pkg in $QUELTO_PACKAGES; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  say "Installing: ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
  fi
  as_root apt-get update -qq
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The Windows build that QUELTO_WIN_BUILD or QUELTO_BUILD_DIR names: the build itself or its parent.
win_build_dir() {
  local win=${QUELTO_WIN_BUILD:-$QUELTO_BUILD_DIR}
  if [ ! -f "$win/build.ninja" ] && [ ! -f "$win/Makefile" ]; then win="$win/win"; fi
  printf '%s\n' "$win"
}

# Configures a Windows build (the MinGW-w64 cross toolchain, optimised for size) in folder $1,
# unless one is there already.
configure_win_build() {
  if [ -f "$1/build.ninja" ] || [ -f "$1/Makefile" ]; then return 0; fi
  cmake -S "$QUELTO_ROOT" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
    -DCMAKE_TOOLCHAIN_FILE="$QUELTO_ROOT/cmake/mingw-i686.cmake" >/dev/null
}

# Builds the Windows tree in folder $1; the stages of one run that build it at the same moment
# take turns, since two builds at once in one folder spoil each other's records.
build_win() {
  flock "$1/.build-lock" cmake --build "$1" -j "$(nproc)" >&2
}

# Wine's heap checks on quelto.exe in the end-to-end tests: on unless QUELTO_HEAP_CHECKS is 0.
# The test program puts WINEDEBUG=-all,err+heap,warn+heap (and +pid) into the environment of each
# start of the program, and fails a test on any heap report or crash of it.
heap_checks_word() {
  if [ "${QUELTO_HEAP_CHECKS:-1}" = 0 ]; then echo "off (QUELTO_HEAP_CHECKS=0)"; else echo on; fi
}

# The line that says how the starts of quelto.exe tallied in folder $1 ran: one line per start
# there, "on|off TAB test TAB pid TAB heap reports TAB crashes".
heap_checks_summary() {
  cat "$1"/* 2>/dev/null | awk -F'\t' -v want="$(heap_checks_word)" '
    { starts++; tests[$2] = 1; if ($1 == "on") on++; if ($1 == "exempt") exempt++; heap += $4; crashes += $5 }
    END {
      n = 0; for (t in tests) n++
      if (starts == 0) { printf "heap checks: %s; no test started quelto.exe\n", want; exit }
      if (on + exempt == starts) {
        what = "on (WINEDEBUG=-all,err+heap,warn+heap) for " (exempt ? on " of " : "all ") starts " starts of quelto.exe"
        if (exempt) what = what " (" exempt " without them, by a test that measures memory)"
      } else if (on == 0 && want != "on") what = want " for all " starts " starts of quelto.exe"
      else what = "on for " on " of " starts " starts of quelto.exe, OFF or unread for the others"
      printf "heap checks: %s in %d tests; %d heap reports, %d crashes\n", what, n, heap, crashes
    }'
}

# Network namespaces: a network of a test's own, which no other program on the machine reaches.
# Making one takes root, or password-less sudo.
netns_allowed() {
  [ "$(id -u)" = 0 ] || sudo -n true 2>/dev/null
}

# Adds namespace $1 with its loopback up (the traffic tests count loopback).
netns_add() {
  as_root ip netns add "$1" && as_root ip -n "$1" link set lo up
}

netns_del() {
  as_root ip netns del "$1" 2>/dev/null || true
}

# The kind of interface without a link that namespace $1 can have: a dummy one where the kernel
# has them, else a bridge without ports.
netns_linkless_kind() {
  if as_root ip -n "$1" link add qprobe type dummy 2>/dev/null; then
    as_root ip -n "$1" link del qprobe
    echo dummy
  else
    echo bridge
  fi
}

# Runs a command (optionally led by NAME=value assignments) as root in namespace $1, with the
# build's location. A Wine environment this was started from stays out: X's abstract sockets
# belong to one namespace, so the display, the wineserver and the tests must all start in there,
# as e2e.sh does.
netns_exec() {
  local ns=$1
  shift
  as_root ip netns exec "$ns" env -u WINEPREFIX -u DISPLAY -u QUELTO_WINE_DIR -u QUELTO_XVFB_PID \
    QUELTO_BUILD_DIR="$QUELTO_BUILD_DIR" ${QUELTO_WIN_BUILD:+QUELTO_WIN_BUILD="$QUELTO_WIN_BUILD"} \
    ${QUELTO_HEAP_CHECKS:+QUELTO_HEAP_CHECKS="$QUELTO_HEAP_CHECKS"} \
    ${QUELTO_HEAP_TALLY:+QUELTO_HEAP_TALLY="$QUELTO_HEAP_TALLY"} "$@"
}

# Runs a command in a fresh namespace, as the calling user (so that what it writes into the
# build stays theirs), and removes the namespace afterwards. In there are loopback and, as a
# machine's network card would be, one interface with an address (10.253.0.1/24) but without a
# link, for the tests that need an interface besides loopback; nothing else reaches them. Where
# the machine gives no namespace, the command runs here, in the machine's own network.
in_own_netns() {
  if ! netns_allowed; then
    "$@"
    return
  fi
  (
    ns="quelto-own-$BASHPID"
    trap 'netns_del "$ns"' EXIT
    netns_add "$ns" || exit 1
    as_root ip -n "$ns" link add qlan0 type "$(netns_linkless_kind "$ns")" &&
      as_root ip -n "$ns" address add 10.253.0.1/24 dev qlan0 &&
      as_root ip -n "$ns" link set qlan0 up || exit 1
    if [ "$(id -u)" = 0 ]; then
      netns_exec "$ns" "$@"
    else
      netns_exec "$ns" HOME="$HOME" setpriv --reuid="$(id -u)" --regid="$(id -g)" --init-groups "$@"
    fi
  )
}

# Time namespaces: a machine that seems up for longer than it is. A process started in one reads
# the monotonic and boot-time clocks (what Wine's tick counts come from) that far ahead; the
# wall clock does not move. Making one takes root, or password-less sudo, and a kernel with
# time namespaces (Linux 5.6 and later, CONFIG_TIME_NS).
timens_allowed() {
  netns_allowed && as_root unshare -T --monotonic 1 --boottime 1 true 2>/dev/null
}

# Runs a command (optionally led by NAME=value assignments) as the calling user in a fresh time
# namespace whose clocks run $1 seconds ahead, with the build's location. Everything that reads
# the clocks must start in there: for Wine that is the X display, the wineserver and the tests,
# as e2e.sh starts them.
timens_exec() {
  local offset=$1
  shift
  if [ "$(id -u)" = 0 ]; then
    unshare -T --monotonic "$offset" --boottime "$offset" env QUELTO_BUILD_DIR="$QUELTO_BUILD_DIR" \
      ${QUELTO_WIN_BUILD:+QUELTO_WIN_BUILD="$QUELTO_WIN_BUILD"} "$@"
  else
    sudo -n unshare -T --monotonic "$offset" --boottime "$offset" \
      setpriv --reuid="$(id -u)" --regid="$(id -g)" --init-groups \
      env HOME="$HOME" PATH="$PATH" QUELTO_BUILD_DIR="$QUELTO_BUILD_DIR" \
      ${QUELTO_WIN_BUILD:+QUELTO_WIN_BUILD="$QUELTO_WIN_BUILD"} \
      ${QUELTO_HEAP_CHECKS:+QUELTO_HEAP_CHECKS="$QUELTO_HEAP_CHECKS"} "$@"
  fi
}

# How many private Wine environments one run keeps at once, the end-to-end shards among them:
# QUELTO_E2E_SHARDS, else half the machine's cores, so that a second run on the same machine
# finds as much room; 1 runs everything one after another in one environment at a time.
e2e_shards() {
  local n=${QUELTO_E2E_SHARDS:-$(($(nproc) / 2))}
  if ! [[ $n =~ ^[0-9]+$ ]] || [ "$n" -lt 1 ]; then n=1; fi
  echo "$n"
}

# Runs a command while it holds one of the slots (files slot.1 ... slot.N) in folder
# $QUELTO_SLOTS, waiting for a free one: that is how the stages and shards of one run stay within
# its bound. Without QUELTO_SLOTS the command runs at once. The command's processes (an X server,
# a wineserver) do not inherit the lock, so it ends with the command.
with_slot() {
  [ -n "${QUELTO_SLOTS:-}" ] || { "$@"; return; }
  local fd slot rc
  while :; do
    for slot in "$QUELTO_SLOTS"/slot.*; do
      exec {fd}>>"$slot"
      if flock -n "$fd"; then
        "$@" {fd}>&-
        rc=$?
        exec {fd}>&-
        return $rc
      fi
      exec {fd}>&-
    done
    sleep 1
  done
}

# Makes folder $1 the slots of a run: QUELTO_SLOTS, with $2 slots.
make_slots() {
  mkdir -p "$1" && for i in $(seq "$2"); do : >"$1/slot.$i"; done
  export QUELTO_SLOTS=$1
}
