#!/usr/bin/env bash
# Builds everything and runs all tests: the native unit tests, the same tests with ASan and UBSan,
# a short fuzz run, then the end-to-end tests of the real quelto.exe under Wine, in several
# private environments (X display, Wine prefix) at once, beside the Wine stages of other kinds and
# the release test. Each Wine environment runs in a network namespace of its own where the
# machine allows it (root, or password-less sudo), so that no other program's traffic reaches the
# loopback that the traffic tests count. The last lines are the runners' summaries.
set -uo pipefail
. "$(dirname "$0")/lib.sh"

exe=$("$QUELTO_ROOT/scripts/build.sh" | tail -n 1) || { say "build failed"; exit 1; }
say "quelto.exe: $(stat -c %s "$exe") bytes ($(file -b "$exe" | cut -d, -f1))"

native_log=$(mktemp)
ctest --test-dir "$QUELTO_BUILD_DIR/native" -j "$(nproc)" --output-on-failure >"$native_log" 2>&1
native_rc=$?
grep -v '^ *[0-9]*/[0-9]* Test *#' "$native_log" | grep -v '^$' >&2 || true

# The same unit tests built with AddressSanitizer and UBSan; any report fails its test.
asan_dir="$QUELTO_BUILD_DIR/native-asan"
asan_log=$(mktemp)
if cmake -S "$QUELTO_ROOT" -B "$asan_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUELTO_SANITIZE=ON >/dev/null &&
   cmake --build "$asan_dir" -j "$(nproc)" >&2; then
  ctest --test-dir "$asan_dir" -j "$(nproc)" --output-on-failure >"$asan_log" 2>&1
  asan_rc=$?
  grep -v '^ *[0-9]*/[0-9]* Test *#' "$asan_log" | grep -v '^$' >&2 || true
else
  asan_rc=1
  echo "build with sanitizers failed" >"$asan_log"
fi

# A short run of the fuzz targets (seconds per target), before Wine takes the machine.
fuzz_seconds=${QUELTO_FUZZ_SECONDS:-20}
fuzz_log=$(mktemp)
"$QUELTO_ROOT/scripts/fuzz.sh" "$fuzz_seconds" >"$fuzz_log"
fuzz_rc=$?

if ! netns_allowed; then
  say "test.sh: no network namespace here (it needs root or password-less sudo): the Wine stages" \
    "run in the machine's own network, where other programs' loopback traffic reaches the" \
    "traffic tests"
fi

# The Wine stages (the end-to-end tests in their shards, those in a network namespace, in a time
# namespace and on two monitors) and the release test, side by side: at most $bound
# environments at once (QUELTO_E2E_SHARDS; half the cores by default, room for a second run).
# Each stage and shard waits for one of the run's slots; with one slot they run one after another
# in this order, as one environment at a time.
bound=$(e2e_shards)
work=$(mktemp -d)
make_slots "$work/slots" "$bound"
stage_pids=()
# Runs stage $1 (its log $work/$1.log) with the command after it: in the background, or, with
# one slot, here and now.
stage() {
  local name=$1
  shift
  if [ "$bound" -eq 1 ]; then
    "$@" >"$work/$name.log" 2>&1
    echo $? >"$work/$name.rc"
  else
    { "$@" >"$work/$name.log" 2>&1; echo $? >"$work/$name.rc"; } &
    stage_pids+=($!)
  fi
}
# All end-to-end tests, in shards that each start their own private environment, inside their own
# namespace; each shard takes a slot of its own.
e2e_stage() { stage e2e "$QUELTO_ROOT/scripts/e2e-shards.sh"; }
# With one slot, first, as ever; else last: the stages that cannot be split take their slots
# first, and the shards fill the rest and then each slot as it frees.
[ "$bound" -gt 1 ] || e2e_stage
# The tests that need a network of their own: many interfaces, two addresses on loopback.
stage netns with_slot "$QUELTO_ROOT/scripts/netns-e2e.sh"
# The uptime tests on a machine that seems up for 50 days: a time namespace of their own, whose
# clocks run past the wrap of the 32-bit tick count.
stage timens with_slot "$QUELTO_ROOT/scripts/timens-e2e.sh"
# The tests that need two monitors: Wine without its virtual desktop on a nested X server with
# two heads, in an environment of their own.
stage monitors with_slot in_own_netns env -u WINEPREFIX -u DISPLAY -u QUELTO_WINE_DIR -u QUELTO_XVFB_PID \
  QUELTO_MONITORS=2 "$QUELTO_ROOT/scripts/e2e.sh" --gtest_filter='*TwoMonitor*'
# The release: built twice from two clones of this commit, compared byte for byte.
stage release with_slot "$QUELTO_ROOT/scripts/release-test.sh"
if [ "$bound" -gt 1 ]; then
  sleep 2
  e2e_stage
fi
for pid in "${stage_pids[@]}"; do wait "$pid"; done
stage_rc() { cat "$work/$1.rc" 2>/dev/null || echo 1; }
e2e_rc=$(stage_rc e2e) netns_rc=$(stage_rc netns) timens_rc=$(stage_rc timens)
monitors_rc=$(stage_rc monitors) release_rc=$(stage_rc release)
e2e_log=$work/e2e.log netns_log=$work/netns.log timens_log=$work/timens.log
monitors_log=$work/monitors.log release_log=$work/release.log

grep -vE '^ *[0-9]+/[0-9]+ shard .* Passed |^ *[0-9]*/[0-9]* Test *#.* Passed' "$e2e_log" | grep -v '^$' >&2 || true
grep -vE '^\[       OK \]|^\[ RUN      \]' "$netns_log" | tail -n 40 >&2 || true
grep -E '^\[  FAILED  \]|Failure$|timens-e2e: .*not tested' "$timens_log" >&2 || true
grep -E '^\[  FAILED  \]|Failure$' "$monitors_log" >&2 || true
grep -vE '^ok ' "$release_log" >&2 || true

echo "quelto.exe size: $(stat -c %s "$exe") bytes"
echo "native unit tests:"
grep -E 'tests passed|tests failed' "$native_log" | tail -n 1
echo "native unit tests with ASan and UBSan:"
grep -E 'tests passed|tests failed|sanitizers failed' "$asan_log" | tail -n 1
echo "fuzzing, $fuzz_seconds s per target:"
cat "$fuzz_log"
# Each end-to-end stage's last word on Wine's heap checks: how many starts of quelto.exe ran under
# them (see heap_checks_summary).
heap_line() { grep -E '^heap checks: ' "$1" | tail -n 1; }
echo "end-to-end tests under Wine:"
grep -E 'tests passed|tests failed' "$e2e_log" | tail -n 1
heap_line "$e2e_log"
echo "end-to-end tests in a network namespace:"
grep -E '^\[  (PASSED|FAILED) |netns-e2e:' "$netns_log" | tail -n 2
heap_line "$netns_log"
echo "end-to-end tests of the uptime in a time namespace 50 days ahead:"
grep -E '^\[  (PASSED|FAILED) |timens-e2e: .*not tested' "$timens_log" | tail -n 2
heap_line "$timens_log"
echo "end-to-end tests on two monitors:"
grep -E '^\[  (PASSED|FAILED) ' "$monitors_log" | tail -n 2
heap_line "$monitors_log"
rm -f "$native_log" "$asan_log" "$fuzz_log"
[ $native_rc -eq 0 ] && [ $asan_rc -eq 0 ] && [ $fuzz_rc -eq 0 ] && [ $e2e_rc -eq 0 ] && [ $netns_rc -eq 0 ] &&
  [ $monitors_rc -eq 0 ] && [ $timens_rc -eq 0 ]
others_rc=$?
echo "release, built twice:"
tail -n 1 "$release_log"
rm -rf "$work"
[ $others_rc -eq 0 ] && [ $release_rc -eq 0 ]
