#!/usr/bin/env bash
# Builds the native unit tests and the Windows program with its end-to-end tests.
# The last line printed is the full path of quelto.exe.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
ensure_packages

jobs=$(nproc)
cmake -S "$QUELTO_ROOT" -B "$QUELTO_BUILD_DIR/native" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  ${QUELTO_NATIVE_CMAKE_ARGS:-} >/dev/null
cmake --build "$QUELTO_BUILD_DIR/native" -j "$jobs" >&2
cmake -S "$QUELTO_ROOT" -B "$QUELTO_BUILD_DIR/win" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
  -DCMAKE_TOOLCHAIN_FILE="$QUELTO_ROOT/cmake/mingw-i686.cmake" >/dev/null
cmake --build "$QUELTO_BUILD_DIR/win" -j "$jobs" >&2
echo "$QUELTO_BUILD_DIR/win/quelto.exe"
