#!/usr/bin/env bash
# Runs the end-to-end tests (or a subset: any arguments go to the test program, for example
# --gtest_filter='Bar*') in a private Wine environment, without rebuilding the native tests.
# With --ctest first, ctest runs them instead, one process per test, and the other arguments go
# to ctest. With --queue DIR SHARD, this environment is one shard of a run of e2e-shards.sh: it
# takes the tests one at a time from the queue in DIR that all shards of the run share.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/wine-env.sh"
ensure_packages
win=$(win_build_dir)
configure_win_build "$win"
build_win "$win"
export QUELTO_FIXTURES_DIR="$win/fixtures"
tests_exe="$win/tests/e2e/e2e_tests.exe"
# Each run of the test program keeps its stderr in a file that it reads (see the script).
run_tests="$QUELTO_ROOT/tests/e2e/with_stderr_log.sh"

# The names of all tests, one a line, as the test program lists them (Suite.Test).
list_tests() {
  wine "$tests_exe" --gtest_list_tests | tr -d '\r' |
    awk '/^[^ ].*\.$/ { suite = $1; next } /^  [^ ]/ { print suite $1 }'
}

# Takes the number of the next test of the queue in $1 for shard $2 and prints it with the
# name; prints nothing once every test is taken.
take_test() {
  local dir=$1 shard=$2 fd taken total name
  exec {fd}>>"$dir/lock"
  flock "$fd"
  taken=$(wc -l <"$dir/started")
  total=$(wc -l <"$dir/queue")
  if [ "$taken" -lt "$total" ]; then
    name=$(sed -n "$((taken + 1))p" "$dir/queue")
    printf '%s %s %s\n' "$((taken + 1))" "$shard" "$name" >>"$dir/started"
    printf '%s %s\n' "$((taken + 1))" "$name"
  fi
  exec {fd}>&-
}

# One shard: the first shard up lists the tests into the queue; then each test runs in a process
# of its own with ctest's rules (at most 300 s; passed on exit status 0, skipped when GoogleTest
# says so), its output in $1/out/N.log and its result in $1/results.
run_queue() {
  local dir=$1 shard=$2 fd number name rc status start seconds total
  exec {fd}>>"$dir/lock"
  flock "$fd"
  if [ ! -e "$dir/queue" ]; then
    list_tests >"$dir/queue.new" || { rm -f "$dir/queue.new"; say "shard $shard: cannot list the tests"; return 1; }
    : >"$dir/started"
    mv "$dir/queue.new" "$dir/queue"
  fi
  exec {fd}>&-
  total=$(wc -l <"$dir/queue")
  # A shard's first tests wait for its fresh prefix to settle, as the stand-ins do: with many
  # environments starting at once, a test program that ran while Wine's services were still
  # starting was seen to crash at its exit.
  local waited=0
  while [ ! -e "$QUELTO_PREFIX_SETTLED" ] && [ $waited -lt 100 ]; do
    sleep 1
    waited=$((waited + 1))
  done
  cd "$win/tests/e2e"
  while read -r number name < <(take_test "$dir" "$shard") && [ -n "$number" ]; do
    start=$(date +%s%N)
    timeout -s KILL 300 "$run_tests" "$tests_exe" --gtest_filter="$name" >"$dir/out/$number.log" 2>&1 && rc=0 || rc=$?
    seconds=$(( ($(date +%s%N) - start) / 10000000 ))
    seconds=$((seconds / 100)).$(printf '%02d' $((seconds % 100)))
    if [ $rc -eq 0 ] && grep -q '^\[  SKIPPED \]' "$dir/out/$number.log"; then status=Skipped
    elif [ $rc -eq 0 ]; then status=Passed
    elif [ $rc -eq 137 ]; then status=Timeout
    else status=Failed; fi
    printf '%s %s %s %s %s\n' "$number" "$status" "$seconds" "$shard" "$name" >>"$dir/results"
    printf '%4s/%s shard %-2s %-8s %7s s  %s\n' "$number" "$total" "$shard" "$status" "$seconds" "$name"
  done
}

# Every start of quelto.exe by the tests is tallied (see heap_checks_summary); a run of its own
# says at its end how many ran under Wine's heap checks, a caller that names the folder says it.
own_tally=
if [ -z "${QUELTO_HEAP_TALLY:-}" ]; then
  own_tally=$(mktemp -d /tmp/quelto-heap-tally.XXXXXX)
  export QUELTO_HEAP_TALLY=$own_tally
fi
finish() {
  local rc=$?
  if [ -n "$own_tally" ]; then
    heap_checks_summary "$own_tally"
    rm -rf "$own_tally"
  fi
  wine_env_stop
  exit $rc
}
trap finish EXIT
wine_env_start
wine_env_watch_settle
if [ "${1:-}" = --ctest ]; then
  shift
  ctest --test-dir "$win" "$@"
elif [ "${1:-}" = --queue ]; then
  run_queue "$2" "$3"
else
  "$run_tests" "$tests_exe" "$@"
fi
