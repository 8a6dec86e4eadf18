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
