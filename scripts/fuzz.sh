#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, ASan, UBSan) in a build folder of their own and
# runs each for the given number of seconds (default 180), starting from the seed files in
# tests/fuzz/corpus. New inputs stay in the build folder; a crashing input is saved there too.
# Prints one line per target: runs and result. Fails when any target failed.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
ensure_packages

seconds=${1:-180}
dir="$QUELTO_BUILD_DIR/fuzz"
targets="fuzz_settings fuzz_ini_path"

if [ ! -f "$dir/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$QUELTO_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null \
    || { say "fuzz: configure failed"; exit 1; }
fi
# shellcheck disable=SC2086
cmake --build "$dir" -j "$(nproc)" --target $targets >&2 || { say "fuzz: build failed"; exit 1; }

declare -A max_len=([fuzz_settings]=4096 [fuzz_ini_path]=300)
failed=0
summary=()
for target in $targets; do
  work="$dir/corpus/$target"
  artifacts="$dir/artifacts/$target"
  mkdir -p "$work" "$artifacts"
  log="$dir/$target.log"
  "$dir/tests/fuzz/$target" "$work" "$QUELTO_ROOT/tests/fuzz/corpus/$target" \
    -max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout=10 \
    -artifact_prefix="$artifacts/" -print_final_stats=1 >"$log" 2>&1
  rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [ $rc -eq 0 ]; then
    summary+=("$target: ${runs:-?} runs in ${seconds} s, no failure")
  else
    failed=1
    say "$target failed (exit $rc); the end of its log:"
    tail -n 40 "$log" >&2
    summary+=("$target: FAILED after ${runs:-?} runs, input saved in $artifacts")
  fi
done
printf '%s\n' "${summary[@]}"
[ $failed -eq 0 ]
