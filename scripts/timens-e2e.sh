#!/usr/bin/env bash
# Runs the uptime end-to-end tests on a machine that seems up for 50 days, past the 2^32 ms
# (49.7 days) where a 32-bit tick count starts again from 0: in a Linux time namespace whose
# monotonic and boot-time clocks run 50 days ahead, with the whole private Wine environment
# (X display, wineserver, prefix) started in it. The tests know the offset from
# QUELTO_TIMENS_BOOT_SECONDS.
#
#   scripts/timens-e2e.sh                      the uptime tests
#   scripts/timens-e2e.sh --gtest_filter=...   other tests, with any arguments for the test program
#
# Needs root (or password-less sudo) and a kernel with time namespaces; without them it says so
# and runs nothing.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

offset=$((50 * 86400))
if ! timens_allowed; then
  say "timens-e2e: a time namespace needs root (or password-less sudo) and a kernel with time" \
    "namespaces; the uptime past 49.7 days was not tested"
  exit 0
fi
ensure_packages

# Built outside, so that nothing of the build runs with the moved clocks.
win=$(win_build_dir)
configure_win_build "$win"
build_win "$win"

args=("$@")
[ ${#args[@]} -gt 0 ] || args=(--gtest_filter='MetricsTest.UptimeFollowsTheTickCount:UptimeTimens.*')
say "timens-e2e: clocks $offset s ahead"
timens_exec "$offset" env -u WINEPREFIX -u DISPLAY -u QUELTO_WINE_DIR -u QUELTO_XVFB_PID \
  QUELTO_TIMENS_BOOT_SECONDS="$offset" "$QUELTO_ROOT/scripts/e2e.sh" "${args[@]}"
