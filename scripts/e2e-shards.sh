#!/usr/bin/env bash
# Runs all end-to-end tests in several private Wine environments at once, the shards: each has
# its own X display, Wine prefix, network namespace (where the machine allows one) and scratch
# folders, as one run of e2e.sh has, so no shard's bar, mutex, loopback traffic, settings file or
# windows meet another's. The shards take the tests one at a time from one queue, listed by the
# test program itself, and run each in a process of its own, as ctest does.
#
#   scripts/e2e-shards.sh      QUELTO_E2E_SHARDS shards (by default half the cores, at least 1)
#
# With one shard, ctest runs them all in one environment. Under a run of test.sh, each shard
# waits for one of the run's slots (QUELTO_SLOTS). A failing test is shown with its output and
# its shard; the last line is the summary, in ctest's words.
set -uo pipefail
. "$(dirname "$0")/lib.sh"

shards=$(e2e_shards)
if [ "$shards" -gt 1 ] && ! netns_allowed; then
  # Shards in one network would count each other's loopback traffic.
  say "e2e-shards: no network namespace here (it needs root or password-less sudo): one shard"
  shards=1
fi
ensure_packages
# Built once, outside, before any shard starts.
win=$(win_build_dir)
configure_win_build "$win"
build_win "$win" || { say "build failed"; exit 1; }

# Each environment starts afresh through e2e.sh, inside a namespace of its own.
e2e_in_own_netns() {
  in_own_netns env -u WINEPREFIX -u DISPLAY -u QUELTO_WINE_DIR -u QUELTO_XVFB_PID \
    "$QUELTO_ROOT/scripts/e2e.sh" "$@"
}

work=$(mktemp -d /tmp/quelto-shards.XXXXXX)
trap 'rm -rf "$work"' EXIT
# Every shard tallies its starts of quelto.exe here; the summary says how they ran.
mkdir -p "$work/heap-tally"
export QUELTO_HEAP_TALLY=$work/heap-tally

if [ "$shards" -eq 1 ]; then
  with_slot e2e_in_own_netns --ctest --output-on-failure --timeout 300
  rc=$?
  heap_checks_summary "$QUELTO_HEAP_TALLY"
  exit $rc
fi

mkdir -p "$work/out"
: >"$work/results"

# Shard $1, once it holds a slot; a shard whose turn comes after the last test was taken starts
# no environment.
shard() {
  if [ -e "$work/queue" ] && [ "$(wc -l <"$work/started")" -ge "$(wc -l <"$work/queue")" ]; then
    return 0
  fi
  e2e_in_own_netns --queue "$work" "$1" 2>"$work/shard-$1.err"
}
pids=()
for k in $(seq "$shards"); do
  with_slot shard "$k" &
  pids+=($!)
done
shard_failed=()
for k in $(seq "$shards"); do
  wait "${pids[$((k - 1))]}" || shard_failed+=("$k")
done

total=$(wc -l <"$work/queue" 2>/dev/null || echo 0)
echo
for k in "${shard_failed[@]}"; do
  echo "---- shard $k ended with an error:"
  tail -n 30 "$work/shard-$k.err"
done
# A test some shard took but never finished (its environment died under it) failed there.
failed=() skipped=()
while read -r number shard_of name; do
  result=$(awk -v n="$number" '$1 == n { print $2 " " $3; exit }' "$work/results")
  status=${result% *}
  case $status in
    Passed) continue ;;
    Skipped) skipped+=("$(printf '%4s - %s (Skipped)' "$number" "$name")"); continue ;;
    "") status="Not finished" ;;
  esac
  echo "---- $name: $status, in shard $shard_of${result:+, after ${result#* } s}; its output:"
  cat "$work/out/$number.log" 2>/dev/null | tr -d '\r'
  failed+=("$(printf '%4s - %s (%s, shard %s)' "$number" "$name" "$status" "$shard_of")")
done <"$work/started" 2>/dev/null
taken=$(wc -l <"$work/started" 2>/dev/null || echo 0)
if [ "$taken" -lt "$total" ]; then
  while read -r name; do
    taken=$((taken + 1))
    failed+=("$(printf '%4s - %s (Not run: no shard took it)' "$taken" "$name")")
  done < <(tail -n +"$((taken + 1))" "$work/queue")
fi
[ "$total" -gt 0 ] || { echo "no shard listed the tests"; failed+=("(the list)"); }

if [ ${#skipped[@]} -gt 0 ]; then
  echo
  echo "The following tests did not run:"
  printf '\t%s\n' "${skipped[@]}"
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo
  echo "The following tests FAILED:"
  printf '\t%s\n' "${failed[@]}"
fi
echo
heap_checks_summary "$QUELTO_HEAP_TALLY"
echo "$(( total > 0 ? (total - ${#failed[@]}) * 100 / total : 0 ))% tests passed, ${#failed[@]} tests failed out of $total, in $shards shards"
[ ${#failed[@]} -eq 0 ] && [ ${#shard_failed[@]} -eq 0 ] && [ "$total" -gt 0 ]
