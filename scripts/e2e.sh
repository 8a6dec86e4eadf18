#!/usr/bin/env bash
# Runs the end-to-end tests (or a subset: any arguments go to the test program, for example
# --gtest_filter='Bar*') in a private Wine environment, without rebuilding the native tests.
# With --ctest first, ctest runs them instead, one process per test, and the other arguments go
# to ctest.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/wine-env.sh"
ensure_packages
win=$(win_build_dir)
configure_win_build "$win"
cmake --build "$win" -j "$(nproc)" >&2
export QUELTO_FIXTURES_DIR="$win/fixtures"
trap wine_env_stop EXIT
wine_env_start
if [ "${1:-}" = --ctest ]; then
  shift
  ctest --test-dir "$win" "$@"
else
  wine "$win/tests/e2e/e2e_tests.exe" "$@"
fi
