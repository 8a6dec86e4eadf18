#!/usr/bin/env bash
# Measures Quelto's running costs under Wine next to a reference program (tests/fixtures/baseline:
# a bare dialog whose 244 ms timer sets nine static texts) and prints the figures. Timing never
# makes it fail; it exits non-zero only when something cannot be built or started.
#
#   scripts/bench.sh [--seconds N] [--scale-seconds N] [--fuzz-seconds N]
#   scripts/bench.sh --soak MINUTES
#
# Both programs run side by side in one private Wine environment (own prefix, wineserver,
# Xvfb), all started inside a network namespace of this script's own, so the interfaces Quelto
# sees are known: the loopback and software bridges with IPv4 addresses. Needs root (namespaces).
#
# Default run:
#   start-up     time from `wine <exe>` until the window is visible, five times each
#   timed run    N s (default 120) side by side without tracing: processor time (utime+stime of
#                the Wine process), peak and final VmHWM, VmRSS, RssAnon
#   GDI run      N s side by side with Wine's gdi trace channel: GDI objects at start and at end
#   scaling      processor time per sample with 0 to 100 selected interfaces, 11 and 101 present
#   fuzzing      scripts/fuzz.sh for --fuzz-seconds per target (default 90) when it exists
# --soak M: both programs traced for M minutes; one line per half minute with the GDI objects,
#   anonymous memory and the bar's uptime text (which must keep changing).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
. "$(dirname "$0")/wine-env.sh"

seconds=120
scale_seconds=30
fuzz_seconds=90
soak_minutes=0
inside=0
usage() { sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --scale-seconds) scale_seconds=$2; shift 2 ;;
    --fuzz-seconds) fuzz_seconds=$2; shift 2 ;;
    --soak) soak_minutes=$2; shift 2 ;;
    --inside) inside=1; shift ;;
    -h|--help) usage ;;
    *) say "unknown option: $1"; usage ;;
  esac
done

win=${QUELTO_BENCH_BUILD:-$QUELTO_ROOT/build/bench-win}
fixtures=$win/fixtures
bar_title="Quelto $(sed -n 's/^#define QUELTO_VERSION_TEXT "\(.*\)"/\1/p' "$QUELTO_ROOT/res/resource.h")"
base_title="Baseline"
clk_tck=$(getconf CLK_TCK)
# Samples fall on every fourth tick of the 244 ms refresh timer.
sample_ms=976

# A path as the figures quote it: relative to the repository when it lies inside, so the output
# pasted into the docs names no folder of the machine it ran on.
repo_path() {
  case $1 in
    "$QUELTO_ROOT"/*) printf '%s\n' "${1#"$QUELTO_ROOT"/}" ;;
    *) printf '%s\n' "$1" ;;
  esac
}

# ---- Outside the namespace: build, namespace, then this script again inside it ---------------

if [ "$inside" = 0 ]; then
  [ "$(id -u)" = 0 ] || { say "bench.sh needs root for its network namespace"; exit 1; }
  ensure_packages
  configure_win_build "$win"
  cmake --build "$win" -j "$(nproc)" --target quelto baseline bench_probe keepalive >&2
  netns=quelto-bench-$$
  ip netns add "$netns"
  trap 'ip netns del "$netns" 2>/dev/null || true' EXIT
  ip netns exec "$netns" ip link set lo up
  # One bridge (a software interface that needs no module) for the start-up and timed runs; the
  # scaling step adds the other 99 itself.
  ip netns exec "$netns" ip link add qb0 type bridge
  ip netns exec "$netns" ip addr add 10.77.0.1/24 dev qb0
  ip netns exec "$netns" ip link set qb0 up
  args=(--inside --seconds "$seconds" --scale-seconds "$scale_seconds" --soak "$soak_minutes")
  QUELTO_BENCH_NETNS=$netns ip netns exec "$netns" "$0" "${args[@]}"
  ip netns del "$netns"
  trap - EXIT
  if [ "$soak_minutes" = 0 ]; then
    echo; echo "== Settings fuzzer"
    if [ "$fuzz_seconds" -gt 0 ] && [ -x "$QUELTO_ROOT/scripts/fuzz.sh" ]; then
      # Its build goes under build/bench-native.
      if QUELTO_BUILD_DIR=$QUELTO_ROOT/build/bench-native "$QUELTO_ROOT/scripts/fuzz.sh" "$fuzz_seconds" \
        >"$win/fuzz.log" 2>&1; then
        echo "scripts/fuzz.sh $fuzz_seconds: passed (log: $(repo_path "$win/fuzz.log"))"
      else
        echo "scripts/fuzz.sh $fuzz_seconds: FAILED (exit $?, log: $(repo_path "$win/fuzz.log"))"
      fi
      tail -n 5 "$win/fuzz.log"
    else
      echo "skipped (no scripts/fuzz.sh, or --fuzz-seconds 0)"
    fi
  fi
  exit 0
fi

# ---- Inside the namespace -------------------------------------------------------------------

export QUELTO_FIXTURES_DIR=$fixtures
stop_all() {
  if [ -n "${WINEPREFIX:-}" ]; then
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
  fi
  wine_env_stop
}
trap stop_all EXIT
wine_env_start
work=$QUELTO_WINE_DIR/bench
mkdir -p "$work/quelto" "$work/baseline"
cp "$win/quelto.exe" "$work/quelto/quelto.exe"
cp "$fixtures/baseline.exe" "$work/baseline/baseline.exe"
quelto_exe=$work/quelto/quelto.exe
base_exe=$work/baseline/baseline.exe

probe() { wine "$fixtures/bench_probe.exe" "$@" 2>/dev/null | tr -d '\r'; }

# The settings file beside the exe: uptime in seconds (so the uptime text changes every second)
# and the interface rows 0 .. n-1 selected.
write_settings() {
  local n=$1 list="" i
  for ((i = 0; i < n; i++)); do list+="${list:+,}$i"; done
  {
    printf 'x_pos=0\r\ny_pos=200\r\ntbar=0\r\nontop=0\r\nlogin_uptime=0\r\nuptime_seconds=1\r\n'
    printf 'editfg=0x55FF55\r\neditbg=0x555555\r\nci_attr=4309829\r\ndebug=0\r\n'
    if [ -n "$list" ]; then printf 'ip_iface=%s\r\n' "$list"; fi
  } >"$work/quelto/quelto.ini"
}

# Starts a program (exe, window title, WINEDEBUG value, stderr log) and waits for its window.
# Sets started_pid and visible_ms (from the start command to the visible window).
start_program() {
  local exe=$1 title=$2 debug=$3 log=$4 wait_out i t0 found
  wait_out=$(mktemp -p "$work")
  # Straight to the file (no filter that would hold the "ready" line back).
  wine "$fixtures/bench_probe.exe" wait "$title" 30000 >"$wait_out" 2>/dev/null &
  local probe_pid=$!
  for i in $(seq 400); do grep -q '^ready' "$wait_out" && break; sleep 0.025; done
  t0=$(date +%s%3N)
  WINEDEBUG=$debug wine "$exe" >/dev/null 2>"$log" &
  started_pid=$!
  wait "$probe_pid" || { say "no window \"$title\" from $exe"; return 1; }
  found=$(tr -d '\r' <"$wait_out" | awk '/^found/ {print $2}')
  visible_ms=$((found - t0))
  rm -f "$wait_out"
  # The Wine process keeps the pid of the `wine` command; make sure it is that program.
  tr '\0' '\n' <"/proc/$started_pid/cmdline" | head -n 1 | grep -qF "$(basename "$exe")" ||
    { say "pid $started_pid is not $exe"; return 1; }
}

close_program() {
  local title=$1 pid=$2
  probe close "$title" 10000 >/dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.05; done
  say "$title did not end; it goes with the wineserver"
}

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat" 2>/dev/null || echo 0; }
status_kb() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
# Wine's own processes of this prefix (wineserver, services, the desktop, device drivers) and Xvfb.
env_ticks() {
  local sum=0 p pid
  for p in /proc/[0-9]*; do
    pid=${p#/proc/}
    case " $* " in *" $pid "*) continue ;; esac
    grep -qzx "WINEPREFIX=$WINEPREFIX" "$p/environ" 2>/dev/null || continue
    sum=$((sum + $(cpu_ticks "$pid")))
  done
  echo "$sum"
}
xvfb_ticks() { cpu_ticks "$QUELTO_XVFB_PID"; }
ms() { echo $(($1 * 1000 / clk_tck)); }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
kb_mb() { awk -v k="$1" 'BEGIN { printf "%.1f MB", k / 1024 }'; }
# Milliseconds of processor time in a scaling window, per sample, in an awk format.
per_sample() {
  awk -v m="$1" -v s="$scale_seconds" -v p="$sample_ms" -v f="$2 ms" 'BEGIN {printf f, m * p / (s * 1000)}'
}
median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

# GDI objects in a stretch of a gdi trace log (bytes from .. to): "floor peak" of the running
# counts. While a window only refreshes, its paints allocate and free a few objects around a
# floor that is the number the program holds.
gdi_stretch() {
  head -c "$3" "$1" | tail -c +"$(($2 + 1))" |
    awk 'match($0, / [0-9]+\/65536/) { n = substr($0, RSTART + 1, RLENGTH - 7) + 0;
         if (c == 0 || n < lo) lo = n; if (n > hi) hi = n; c++ }
         END { if (c) print lo, hi; else print "- -" }'
}
# The objects still allocated at the end of a gdi trace log, by kind: "BRUSH 12, FONT 3, ...".
gdi_kinds() {
  awk '/alloc_gdi_handle allocated/ { live[$(NF - 1)] = $(NF - 2) }
       /free_gdi_handle freed/ { delete live[$(NF - 1)] }
       END { for (h in live) { k = live[h]; sub(/^NTGDI_OBJ_/, "", k); n[k]++ }
             for (k in n) print n[k], k }' "$1" | sort -rn | awk '{printf "%s%s %s", (NR > 1 ? ", " : ""), $2, $1}'
}
log_size() { stat -c %s "$1" 2>/dev/null || echo 0; }
uptime_text() { probe text "$bar_title" 1006 || echo "?"; }

bench_t0=$(date +%s)
# A section heading with the time since the environment was up.
heading() { echo; echo "== $* [+$(($(date +%s) - bench_t0)) s]"; }
size=$(stat -c %s "$win/quelto.exe")
echo "== Quelto under Wine, next to the baseline dialog"
echo "date:    $(date -u)"
echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc) cores," \
  "$(awk '/MemTotal/ {printf "%.1f GB", $2 / 1048576}' /proc/meminfo); $(wine --version); kernel $(uname -r)"
echo "quelto.exe: $size bytes; baseline.exe: $(stat -c %s "$base_exe") bytes"
echo "interfaces: $(ip -4 -o addr | wc -l) IPv4 addresses in namespace ${QUELTO_BENCH_NETNS:-?}"

# ---- Soak -----------------------------------------------------------------------------------

if [ "$soak_minutes" -gt 0 ]; then
  write_settings 1
  start_program "$quelto_exe" "$bar_title" -all,+gdi,+pid "$work/quelto-gdi.log"; qpid=$started_pid
  start_program "$base_exe" "$base_title" -all,+gdi,+pid "$work/baseline-gdi.log"; bpid=$started_pid
  heading "Soak: $soak_minutes min, both traced (gdi); GDI floor/peak over each half minute"
  printf '%7s | %-12s %10s %10s %6s %-12s | %-12s %10s\n' time "quelto GDI" RssAnon VmRSS cpu uptime \
    "base GDI" RssAnon
  qoff=0; boff=0; last_text=""; stale=0; rows=0; first_q=""; first_qa=0; first_b=""; first_ba=0
  qc0=$(cpu_ticks "$qpid")
  end=$(($(date +%s) + soak_minutes * 60))
  while [ "$(date +%s)" -lt "$end" ]; do
    sleep 30
    qsize=$(log_size "$work/quelto-gdi.log"); bsize=$(log_size "$work/baseline-gdi.log")
    qg=$(gdi_stretch "$work/quelto-gdi.log" "$qoff" "$qsize"); qoff=$qsize
    bg=$(gdi_stretch "$work/baseline-gdi.log" "$boff" "$bsize"); boff=$bsize
    qa=$(status_kb "$qpid" RssAnon); qr=$(status_kb "$qpid" VmRSS); ba=$(status_kb "$bpid" RssAnon)
    qc=$(cpu_ticks "$qpid"); text=$(uptime_text)
    [ "$text" = "$last_text" ] && stale=$((stale + 1))
    last_text=$text
    rows=$((rows + 1))
    # The first half minute is the warm-up; growth counts from the second row.
    if [ "$rows" = 2 ]; then first_q=${qg%% *}; first_qa=$qa; first_b=${bg%% *}; first_ba=$ba; fi
    printf '%6ss | %-12s %7s kB %7s kB %5sms %-12s | %-12s %7s kB\n' $((rows * 30)) "${qg/ //}" "$qa" \
      "$qr" "$(ms $((qc - qc0)))" "$text" "${bg/ //}" "$ba"
    qc0=$qc
  done
  echo
  echo "quelto GDI floor: ${first_q:-?} at 1 min, ${qg%% *} at the end;" \
    "RssAnon ${first_qa} kB -> ${qa} kB ($((qa - first_qa)) kB)"
  echo "baseline GDI floor: ${first_b:-?} at 1 min, ${bg%% *} at the end;" \
    "RssAnon ${first_ba} kB -> ${ba} kB ($((ba - first_ba)) kB)"
  if [ "$stale" = 0 ]; then echo "bar refreshing: yes (uptime text changed every half minute)"
  else echo "bar refreshing: NO ($stale half minutes without a change)"; fi
  close_program "$bar_title" "$qpid"; close_program "$base_title" "$bpid"
  exit 0
fi

# ---- Start-up -------------------------------------------------------------------------------

write_settings 1
heading "Start-up: from the start command to the visible window (ms), untraced"
# The first window in a fresh prefix pays Wine's one-time costs (fonts, the desktop's first
# client); the program that goes first takes them, and that is Quelto.
start_program "$quelto_exe" "$bar_title" -all /dev/null; q_first=$visible_ms
close_program "$bar_title" "$started_pid"
start_program "$base_exe" "$base_title" -all /dev/null; b_first=$visible_ms
close_program "$base_title" "$started_pid"
q_times=""; b_times=""
for run in 1 2 3 4 5; do
  start_program "$quelto_exe" "$bar_title" -all /dev/null; q_times+=" $visible_ms"
  close_program "$bar_title" "$started_pid"
  start_program "$base_exe" "$base_title" -all /dev/null; b_times+=" $visible_ms"
  close_program "$base_title" "$started_pid"
done
q_start=$(echo "$q_times" | median); b_start=$(echo "$b_times" | median)
echo "quelto:   first $q_first, then$q_times  (median $q_start)"
echo "baseline: first $b_first, then$b_times  (median $b_start)"

# ---- Timed run ------------------------------------------------------------------------------

settle=5
heading "Timed run: ${seconds} s side by side, untraced, one interface selected"
start_program "$quelto_exe" "$bar_title" -all /dev/null; qpid=$started_pid
start_program "$base_exe" "$base_title" -all /dev/null; bpid=$started_pid
sleep "$settle"
q0=$(cpu_ticks "$qpid"); b0=$(cpu_ticks "$bpid"); e0=$(env_ticks "$qpid" "$bpid"); x0=$(xvfb_ticks)
text0=$(uptime_text)
q_peak_anon=0; b_peak_anon=0
printf '%6s | %9s %10s %10s | %9s %10s %10s\n' time "quelto ms" RssAnon VmRSS "base ms" RssAnon VmRSS
start_s=$(date +%s)
for ((t = 1; t <= seconds; t++)); do
  sleep $((start_s + t - $(date +%s))) 2>/dev/null || true
  qa=$(status_kb "$qpid" RssAnon); ba=$(status_kb "$bpid" RssAnon)
  if [ "$t" = 1 ]; then q_first_anon=$qa; b_first_anon=$ba; fi
  if [ "$qa" -gt "$q_peak_anon" ]; then q_peak_anon=$qa; fi
  if [ "$ba" -gt "$b_peak_anon" ]; then b_peak_anon=$ba; fi
  if [ $((t % 30)) = 0 ] || [ "$t" = "$seconds" ]; then
    printf '%5ss | %9s %7s kB %7s kB | %9s %7s kB %7s kB\n' "$t" "$(ms $(($(cpu_ticks "$qpid") - q0)))" \
      "$qa" "$(status_kb "$qpid" VmRSS)" "$(ms $(($(cpu_ticks "$bpid") - b0)))" "$ba" \
      "$(status_kb "$bpid" VmRSS)"
  fi
done
q1=$(cpu_ticks "$qpid"); b1=$(cpu_ticks "$bpid"); e1=$(env_ticks "$qpid" "$bpid"); x1=$(xvfb_ticks)
text1=$(uptime_text)
qdt=$((q1 - q0)); bdt=$((b1 - b0))
for who in q b; do
  pid_var=${who}pid
  for key in VmHWM VmRSS RssAnon; do declare "${who}_$key=$(status_kb "${!pid_var}" "$key")"; done
done
echo
printf '%-34s %14s %14s %8s\n' "" quelto baseline ratio
printf '%-34s %11s ms %11s ms %8s\n' "processor time, ${seconds} s after start+${settle} s" "$(ms "$qdt")" \
  "$(ms "$bdt")" "$(ratio "$qdt" "$bdt")"
printf '%-34s %11s ms %11s ms %8s\n' "processor time since process start" "$(ms "$q1")" "$(ms "$b1")" \
  "$(ratio "$q1" "$b1")"
printf '%-34s %14s %14s %8s\n' "processor share" "$(awk -v t="$qdt" -v s="$seconds" -v c="$clk_tck" \
  'BEGIN {printf "%.2f %%", t * 100 / (s * c)}')" "$(awk -v t="$bdt" -v s="$seconds" -v c="$clk_tck" \
  'BEGIN {printf "%.2f %%", t * 100 / (s * c)}')" ""
for key in VmHWM VmRSS RssAnon; do
  qv=q_$key; bv=b_$key
  label="final $key"; [ "$key" = VmHWM ] && label="peak resident (VmHWM)"
  printf '%-34s %11s kB %11s kB %8s\n' "$label" "${!qv}" "${!bv}" "$(ratio "${!qv}" "${!bv}")"
done
printf '%-34s %11s kB %11s kB %8s\n' "peak RssAnon (1 s samples)" "$q_peak_anon" "$b_peak_anon" \
  "$(ratio "$q_peak_anon" "$b_peak_anon")"
printf '%-34s %11s ms %11s ms %8s\n' "start-up to visible (median, warm)" "$q_start" "$b_start" \
  "$(ratio "$q_start" "$b_start")"
echo "shared by both in that time: Wine's own processes $(ms $((e1 - e0))) ms, Xvfb $(ms $((x1 - x0))) ms"
echo "bar uptime text: \"$text0\" -> \"$text1\""
close_program "$bar_title" "$qpid"; close_program "$base_title" "$bpid"
cpu_ratio=$(ratio "$qdt" "$bdt")

# ---- GDI run --------------------------------------------------------------------------------

heading "GDI run: ${seconds} s side by side with Wine's gdi trace channel"
start_program "$quelto_exe" "$bar_title" -all,+gdi,+pid "$work/quelto-gdi.log"; qpid=$started_pid
start_program "$base_exe" "$base_title" -all,+gdi,+pid "$work/baseline-gdi.log"; bpid=$started_pid
sleep 2
qs0=$(log_size "$work/quelto-gdi.log"); bs0=$(log_size "$work/baseline-gdi.log")
qa0=$(status_kb "$qpid" RssAnon); ba0=$(status_kb "$bpid" RssAnon)
sleep 5
qs1=$(log_size "$work/quelto-gdi.log"); bs1=$(log_size "$work/baseline-gdi.log")
sleep $((seconds > 12 ? seconds - 12 : 1))
qs2=$(log_size "$work/quelto-gdi.log"); bs2=$(log_size "$work/baseline-gdi.log")
sleep 5
qs3=$(log_size "$work/quelto-gdi.log"); bs3=$(log_size "$work/baseline-gdi.log")
qa1=$(status_kb "$qpid" RssAnon); ba1=$(status_kb "$bpid" RssAnon)
q_start_gdi=$(gdi_stretch "$work/quelto-gdi.log" "$qs0" "$qs1")
q_end_gdi=$(gdi_stretch "$work/quelto-gdi.log" "$qs2" "$qs3")
b_start_gdi=$(gdi_stretch "$work/baseline-gdi.log" "$bs0" "$bs1")
b_end_gdi=$(gdi_stretch "$work/baseline-gdi.log" "$bs2" "$bs3")
q_all_gdi=$(gdi_stretch "$work/quelto-gdi.log" 0 "$qs3")
b_all_gdi=$(gdi_stretch "$work/baseline-gdi.log" 0 "$bs3")
printf '%-34s %14s %14s\n' "" quelto baseline
printf '%-34s %14s %14s\n' "GDI objects at start (2-7 s)" "${q_start_gdi% *}" "${b_start_gdi% *}"
printf '%-34s %14s %14s\n' "GDI objects at end (last 5 s)" "${q_end_gdi% *}" "${b_end_gdi% *}"
printf '%-34s %14s %14s\n' "highest running count of the run" "${q_all_gdi#* }" "${b_all_gdi#* }"
printf '%-34s %11s kB %11s kB\n' "RssAnon at 2 s / at end (traced)" "$qa0/$qa1" "$ba0/$ba1"
echo "(objects counted as the program holds them while idle: the lowest running count of the stretch)"
echo "held at the end by kind, quelto:   $(gdi_kinds "$work/quelto-gdi.log")"
echo "held at the end by kind, baseline: $(gdi_kinds "$work/baseline-gdi.log")"
close_program "$bar_title" "$qpid"; close_program "$base_title" "$bpid"

# ---- Scaling with the selected interfaces ---------------------------------------------------

add_bridges() {
  local i
  for ((i = $1; i <= $2; i++)); do
    ip link add "qb$i" type bridge && ip addr add "10.77.$i.1/24" dev "qb$i" && ip link set "qb$i" up
  done
}
heading "Processor time per sample by selected interfaces: ${scale_seconds} s each, untraced," \
  "one sample per ${sample_ms} ms"
printf '%7s %8s %-9s | %9s %9s %9s | %11s %11s %11s\n' present selected "set by" quelto Wine baseline \
  "quelto/smp" "+Wine/smp" "vs none"
start_program "$base_exe" "$base_title" -all /dev/null; bpid=$started_pid
next_bridge=1  # qb0 is there from the start, with the loopback
for present in 11 101; do
  add_bridges "$next_bridge" $((present - 2))
  next_bridge=$((present - 1))
  none_ms=""
  counts="0 1 10"; [ "$present" = 101 ] && counts="0 1 10 43 100"
  for n in $counts; do
    how=file
    if [ "$n" -le 43 ]; then write_settings "$n"; else write_settings 0; how="UI clicks"; fi
    start_program "$quelto_exe" "$bar_title" -all /dev/null; qpid=$started_pid
    got=$n
    if [ "$how" != file ]; then
      line=$(probe select "$bar_title" "$n") || true
      got=$(echo "$line" | awk '{print $2}')
      [ "$got" = "$n" ] || say "selected ${got:-none} of $n rows: $line"
    fi
    sleep "$settle"
    q0=$(cpu_ticks "$qpid"); b0=$(cpu_ticks "$bpid"); e0=$(env_ticks "$qpid" "$bpid")
    sleep "$scale_seconds"
    q1=$(cpu_ticks "$qpid"); b1=$(cpu_ticks "$bpid"); e1=$(env_ticks "$qpid" "$bpid")
    qms=$(ms $((q1 - q0))); ems=$(ms $((e1 - e0)))
    [ -z "$none_ms" ] && none_ms=$((qms + ems))
    printf '%7s %8s %-9s | %6s ms %6s ms %6s ms | %11s %11s %11s\n' "$present" "$got" "$how" "$qms" "$ems" \
      "$(ms $((b1 - b0)))" "$(per_sample "$qms" %.2f)" "$(per_sample $((qms + ems)) %.2f)" \
      "$(per_sample $((qms + ems - none_ms)) %+.2f)"
    close_program "$bar_title" "$qpid"
  done
done
close_program "$base_title" "$bpid"
echo "(present: IPv4 interfaces in the namespace; processor time in the ${scale_seconds} s; \"Wine\":"
echo " wineserver, services and device drivers, which answer the interface queries; \"/smp\": per"
echo " sample; \"vs none\": quelto + Wine per sample, less the same with none selected. 43 rows fill"
echo " the 118 characters the settings file keeps of ip_iface; the 100 are clicked in the Network"
echo " Interfaces window.)"

# ---- Against the aims -----------------------------------------------------------------------

heading "Against the aims"
met() { if "$@"; then echo "met"; else echo "NOT MET"; fi; }
cpu_ok() { awk -v r="$cpu_ratio" 'BEGIN { exit !(r != "n/a" && r <= 1.2) }'; }
q_gdi_start=${q_start_gdi% *}
q_gdi_end=${q_end_gdi% *}
echo "processor time <= 1.2 x baseline:   $cpu_ratio ($(met cpu_ok))"
echo "GDI objects flat:                   $q_gdi_start -> $q_gdi_end ($(met test "$q_gdi_start" = "$q_gdi_end"))"
echo "anonymous memory flat:              timed run $q_first_anon -> $q_RssAnon kB" \
  "(baseline $b_first_anon -> $b_RssAnon kB), GDI run $qa0 -> $qa1 kB"
echo "quelto.exe < 150 KB (153600 bytes): $size ($(met test "$size" -lt 153600))"
