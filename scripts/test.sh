#!/usr/bin/env bash
# Builds everything and runs all tests: the native unit tests, then the end-to-end tests of the
# real quelto.exe under Wine on a private X display. The last lines are the runners' summaries.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/wine-env.sh"

exe=$("$QUELTO_ROOT/scripts/build.sh" | tail -n 1) || { say "build failed"; exit 1; }
say "quelto.exe: $(stat -c %s "$exe") bytes ($(file -b "$exe" | cut -d, -f1))"

native_log=$(mktemp)
ctest --test-dir "$QUELTO_BUILD_DIR/native" -j "$(nproc)" --output-on-failure >"$native_log" 2>&1
native_rc=$?
grep -v '^ *[0-9]*/[0-9]* Test *#' "$native_log" | grep -v '^$' >&2 || true

trap wine_env_stop EXIT
export QUELTO_FIXTURES_DIR="$QUELTO_BUILD_DIR/win/fixtures"
wine_env_start
e2e_log=$(mktemp)
ctest --test-dir "$QUELTO_BUILD_DIR/win" --output-on-failure --timeout 300 >"$e2e_log" 2>&1
e2e_rc=$?
grep -v '^ *[0-9]*/[0-9]* Test *#.* Passed' "$e2e_log" | grep -v '^$' >&2 || true

echo "quelto.exe size: $(stat -c %s "$exe") bytes"
echo "native unit tests:"
grep -E 'tests passed|tests failed' "$native_log" | tail -n 1
echo "end-to-end tests under Wine:"
grep -E 'tests passed|tests failed' "$e2e_log" | tail -n 1
rm -f "$native_log" "$e2e_log"
[ $native_rc -eq 0 ] && [ $e2e_rc -eq 0 ]
