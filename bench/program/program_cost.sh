#!/usr/bin/env bash
# What the whole program costs: the real QuillonAgent on a virtual display,
# with the test sound server and svcsim, read from /proc while it
#   idle-before  is logged in and joined and has had no call yet,
#   idle-after   is joined again after one call (G.729) has ended,
#   call-g729    is in a G.729 call (voice both ways, auto-answered),
#   call-pcmu    is in a PCMU call,
# and, in the same round, the no-window call bench (rtpagent_bench
# FullDuplex, the voice path alone in one process) as the reference.
# Figures per phase: CPU (% of one core, the run time of all threads from
# /proc/<pid>/task/*/schedstat), wake-ups a second (voluntary context
# switches of all threads; preemptions are shown apart), the five (or as many as asked) thread
# names that wake most, and resident memory at the start and end of the
# phase. Each round runs three programs (one without calls, one for the
# G.729 call and the idle after it, one for the PCMU call); the summary gives
# min / median / max over the rounds, the machine's core count and load.
#   program_cost.sh <build folder> [rounds=3] [idle seconds=20] [call seconds=8] [threads shown=5]
# A measurement, not a pass/fail test: the exit status is 0 when every
# figure was taken.
set -euo pipefail
build="$(cd "${1:?build folder}" && pwd)"
rounds="${2:-3}"
idle_secs="${3:-20}"
call_secs="${4:-8}"
top_threads="${5:-5}"
name=program_cost
source "$(dirname "$0")/../../tests/resilience/common.sh"
command -v python3 >/dev/null || fail "python3 is needed for the summary"
bench="$build/bench/rtpagent/rtpagent_bench"
[ -x "$bench" ] || fail "no $bench (is Google Benchmark installed?)"

results="$work/results.tsv"
: >"$results"

# "<tid> <name> <run ns> <voluntary> <involuntary>" for every thread.
snapshot() {
  local t
  for t in /proc/"$agent"/task/*; do
    printf '%s %s %s %s\n' "${t##*/}" "$(tr ' ' '_' <"$t/comm")" \
      "$(cut -d' ' -f1 "$t/schedstat")" \
      "$(awk '/^voluntary_ctxt_switches/ {v = $2} /^nonvoluntary_ctxt_switches/ {n = $2}
              END {print v, n}' "$t/status")"
  done 2>/dev/null
}

# measure ROUND PHASE SECONDS: one line of figures into $results.
measure() {
  local round="$1" phase="$2" secs="$3" rss0 rss1 t0 t1 load
  rss0=$(rss_kb); t0=$(date +%s%N); snapshot >"$work/s0"
  sleep "$secs"
  t1=$(date +%s%N); snapshot >"$work/s1"; rss1=$(rss_kb)
  alive || fail "the program ended during $phase"
  load=$(cut -d' ' -f1 /proc/loadavg)
  # Threads born during the phase count from 0; threads that ended are gone
  # (during a phase the program starts and ends none).
  awk -v ns=$((t1 - t0)) -v shown="$top_threads" -v round="$round" -v phase="$phase" -v rss0="$rss0" -v rss1="$rss1" \
      -v load="$load" '
    FNR == NR { run[$1] = $3; vol[$1] = $4; inv[$1] = $5; next }
    {
      dr = $3 - run[$1]; dv = $4 - vol[$1]; di = $5 - inv[$1]
      cpu += dr; wake += dv; pre += di; byname[$2] += dv
    }
    END {
      s = ns / 1e9
      top = ""
      n = 0
      for (k in byname) { names[n++] = k }
      for (i = 0; i < n; i++) for (j = i + 1; j < n; j++)
        if (byname[names[j]] > byname[names[i]]) { t = names[i]; names[i] = names[j]; names[j] = t }
      for (i = 0; i < n && i < shown; i++) top = top sprintf("%s%s=%.1f", i ? "," : "", names[i], byname[names[i]] / s)
      printf "%s\t%s\t%.3f\t%.1f\t%.1f\t%.1f\t%.1f\t%s\t%s\n", round, phase, 100 * cpu / ns, wake / s, pre / s,
             rss0 / 1024, rss1 / 1024, load, top
    }' "$work/s0" "$work/s1" >>"$results"
  tail -n 1 "$results" | awk -F'\t' '{printf "%s: round %s %-12s CPU %6.3f %%  wake-ups %6.1f/s (preempted %5.1f/s)  RSS %.1f -> %.1f MB  load %s\n%s:     top threads (wake-ups/s): %s\n", "'"$name"'", $1, $2, $3, $4, $5, $6, $7, $8, "'"$name"'", $9}'
}

stop_program() {
  kill "$agent" 2>/dev/null || true
  wait "$agent" 2>/dev/null || true
  kill "$svcsim_pid" 2>/dev/null || true
  wait "$svcsim_pid" 2>/dev/null || true
  agent=""
}

# The call is in progress: the service has sent VOIP_SETUP and the agent's
# voice has reached it for a while.
wait_call() {
  waitfor 30 grep -q "VOIP_SETUP" "$work/trace.log" || fail "no call was offered"
  sleep 3
}
call_still_on() { ! grep -q "RELEASE" "$work/trace.log"; }

make_short_passage 16
start_display_and_sound

for round in $(seq 1 "$rounds"); do
  # Idle, joined, before any call: the plain service never offers one.
  pick_ports
  start_svcsim
  start_agent_and_join
  sleep 3
  measure "$round" idle-before "$idle_secs"
  stop_program

  # A G.729 call, then idle after it (the next call is a day away).
  pick_ports
  start_svcsim --practice --practice-dir "$work/short" --practice-interval 86400 \
    --practice-out "$work/results-g729" --practice-pt 18
  start_agent_and_join
  wait_call
  measure "$round" call-g729 "$call_secs"
  call_still_on || fail "the G.729 call ended before its figures were taken"
  waitfor 40 grep -q "RX RELEASE_COMPLETE" "$work/trace.log" || fail "the G.729 call did not end"
  sleep 3
  measure "$round" idle-after "$idle_secs"
  stop_program

  # A PCMU call.
  pick_ports
  start_svcsim --practice --practice-dir "$work/short" --practice-interval 86400 \
    --practice-out "$work/results-pcmu" --practice-pt 0
  start_agent_and_join
  wait_call
  measure "$round" call-pcmu "$call_secs"
  call_still_on || fail "the PCMU call ended before its figures were taken"
  stop_program

  # The reference: the voice path without the window, in the same round.
  # It starts its own sound server.
  (cd "$work" && env -u PULSE_SERVER -u ALSA_CONFIG_PATH "$bench" --benchmark_filter=FullDuplex \
     --benchmark_out="$work/ref$round.json" --benchmark_out_format=json >"$work/ref$round.log" 2>&1) ||
    fail "the reference bench failed: $(tail -n 5 "$work/ref$round.log")"
  python3 - "$work/ref$round.json" "$round" "$(cut -d' ' -f1 /proc/loadavg)" >>"$results" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
for b in data["benchmarks"]:
    if "cpu_percent_of_core" not in b:
        continue
    codec = "g729" if "G729" in b["name"] else "pcmu"
    print(f"{sys.argv[2]}\tref-{codec}\t{b['cpu_percent_of_core']:.3f}\t{b['wakeups_per_s']:.1f}\t-\t-\t-\t{sys.argv[3]}\t-")
PY
  grep -P "^$round\tref-" "$results" | awk -F'\t' '{printf "%s: round %s %-12s CPU %6.3f %%  wake-ups %6.1f/s  load %s\n", "'"$name"'", $1, $2, $3, $4, $8}'
done

echo "$name: $(nproc) cores; median of $rounds rounds (min / median / max)"
python3 - "$results" <<'PY'
import sys, statistics
rows = [l.rstrip("\n").split("\t") for l in open(sys.argv[1]) if l.strip()]
phases = ["idle-before", "idle-after", "call-g729", "call-pcmu", "ref-g729", "ref-pcmu"]
def trio(vals):
    vals = sorted(vals)
    return f"{vals[0]:.3g} / {statistics.median(vals):.3g} / {vals[-1]:.3g}"
print(f"{'phase':<12} {'CPU % of a core':<24} {'wake-ups/s':<22} {'RSS MB (end)':<20} {'load':<16} top threads of the median round (wake-ups/s)")
for p in phases:
    r = [x for x in rows if x[1] == p]
    if not r:
        continue
    cpu = [float(x[2]) for x in r]
    wake = [float(x[3]) for x in r]
    rss = trio([float(x[6]) for x in r]) if r[0][6] != "-" else "-"
    load = trio([float(x[7]) for x in r])
    med = sorted(r, key=lambda x: float(x[3]))[len(r) // 2]
    print(f"{p:<12} {trio(cpu):<24} {trio(wake):<22} {rss:<20} {load:<16} {med[8]}")
PY
