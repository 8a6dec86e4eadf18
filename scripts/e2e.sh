#!/usr/bin/env bash
# Runs the end-to-end tests (or a subset: any arguments go to the test program, for example
# --gtest_filter='Bar*') in a private Wine environment, without rebuilding the native tests.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/wine-env.sh"
ensure_packages
win=${QUELTO_WIN_BUILD:-$QUELTO_BUILD_DIR}
# QUELTO_BUILD_DIR may name the Windows build itself or its parent.
[ -f "$win/build.ninja" ] || [ -f "$win/Makefile" ] || win="$win/win"
if [ ! -f "$win/build.ninja" ] && [ ! -f "$win/Makefile" ]; then
  cmake -S "$QUELTO_ROOT" -B "$win" -G Ninja -DCMAKE_BUILD_TYPE=MinSizeRel \
    -DCMAKE_TOOLCHAIN_FILE="$QUELTO_ROOT/cmake/mingw-i686.cmake" >/dev/null
fi
cmake --build "$win" -j "$(nproc)" >&2
export QUELTO_FIXTURES_DIR="$win/fixtures"
trap wine_env_stop EXIT
wine_env_start
wine "$win/tests/e2e/e2e_tests.exe" "$@"
