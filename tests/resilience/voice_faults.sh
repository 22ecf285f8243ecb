#!/usr/bin/env bash
# The far end's voice goes bad during a call of the real program: the
# simulator's stream loses packets, sends some out of order and some twice,
# jumps its RTP timestamps ahead, and finally stops while the call goes on.
# Checks that the program takes in what arrives and keeps sending its own
# voice at its pace, that the voice-gap alarm starts one gap period after the
# last frame and beeps every 8 periods until the call ends, that the call
# still ends cleanly (CALL_REPORT, RELEASE_COMPLETE, idle), and that the next,
# unimpaired call carries voice both ways again. Prints the figures: what the
# stream did, what the program took in (CALL_REPORT) and sent, the alarm's
# times from the program's console log.
#   voice_faults.sh <build folder> [SECONDS [LOSS]]
#     SECONDS: the impaired passage (default 12): losses, reorders and
#     duplicates all along, the timestamp jump at a third, the stop at two
#     thirds; LOSS: percent lost (default 20)
set -euo pipefail
build="${1:?build folder}"
secs="${2:-12}"
loss="${3:-20}"
name=voice_faults
source "$(dirname "$0")/common.sh"

jump_at=$(( secs * 1000 / 3 ))
stop_at=$(( secs * 2000 / 3 ))
tail_s=3
make_short_passage "$secs"
pick_ports
start_svcsim --practice --practice-dir "$work/short" --practice-interval 2 --practice-offer 8 \
  --practice-tail "$tail_s" --practice-out "$work/results" --ka-period 1000 \
  --rtp-loss "$loss" --rtp-reorder 5 --rtp-dup 5 --rtp-ts-jump "$jump_at:8000" \
  --rtp-stop-after "$stop_at" --rtp-seed 7 --rtp-faulty-calls 1
start_display_and_sound

# Lines stamped with the wall clock in ms as they arrive: the simulator's
# progress and the program's console log.
stamp() { while IFS= read -r line; do printf '%s %s\n' "${EPOCHREALTIME/./}" "$line"; done; }
tail -n +1 -F "$work/svcsim.log" 2>/dev/null | stamp >"$work/svcsim.stamped" &
pids+=($!)

start_agent_and_join
waitfor 30 test -s "$XDG_RUNTIME_DIR/posConsole-7599.token" || fail "the console on 7599 does not answer"
console_cat 2>/dev/null | stamp >"$work/console.log" &
pids+=($!)

waitfor 30 seen "call 1: voice started" || fail "call 1: the voice did not start"
waitfor $(( secs + tail_s + 20 )) seen "practice call 1:" || { alive || fail "the program ended in the impaired call"; fail "call 1 did not end"; }
waitfor 10 seen "call 1: voice:" || fail "no CALL_REPORT for call 1"
waitfor 10 grep -q "RX RELEASE_COMPLETE" "$work/trace.log" || fail "no RELEASE_COMPLETE for call 1"
alive || fail "the program ended after the impaired call"

# The next call carries no faults.
waitfor 30 seen "call 2: voice started" || fail "call 2: the voice did not start"
waitfor $(( secs + tail_s + 20 )) seen "call 2: voice:" || fail "call 2 did not end with a CALL_REPORT"
alive || fail "the program ended"
sleep 0.5

us() { grep -m1 -- "$1" "$2" | cut -d' ' -f1; }
ms_between() { echo $(( ($2 - $1) / 1000 )); }
report() { grep -m1 "call $1: CALL_REPORT:" "$work/svcsim.log"; }
voice() { grep -m1 "call $1: voice:" "$work/svcsim.log" | sed 's/^.*voice: //'; }
field() { echo "$1" | sed -E "s/.*$2.*/\\1/"; }

r1="$(report 1)"; v1="$(voice 1)"; r2="$(report 2)"; v2="$(voice 2)"
rx1=$(field "$r1" ' ([0-9]+) voice frames received')
sent1=$(field "$v1" '^[0-9]+ frames, ([0-9]+) packets sent')
lost1=$(field "$v1" '\(([0-9]+) lost')
agent1=$(field "$v1" 'from the agent: ([0-9]+) packets')
gapmax1=$(field "$v1" 'widest gap ([0-9]+) ms')
rx2=$(field "$r2" ' ([0-9]+) voice frames received')
sent2=$(field "$v2" '^[0-9]+ frames, ([0-9]+) packets sent')
agent2=$(field "$v2" 'from the agent: ([0-9]+) packets')
gapmax2=$(field "$v2" 'widest gap ([0-9]+) ms')

# Times in call 1, from the voice's start (stamps in microseconds).
t_voice=$(us "call 1: voice started" "$work/svcsim.stamped")
t_release=$(us "call 1: passage over" "$work/svcsim.stamped")
stopped=$(field "$v1" 'stopped at ([0-9]+) ms')
t_stop=$(( t_voice + stopped * 1000 ))
# The alarm's lines of call 1 (those before the next call's voice).
t_voice2=$(us "call 2: voice started" "$work/svcsim.stamped")
awk -v end="$t_voice2" '$1 < end' "$work/console.log" >"$work/alarm1.log"
# The gap that lasts until the call's end is the last one that begins before
# the release; it may begin a little before the stop as the harness stamps
# them (see the check below).
t_gap=$(awk -v to="$t_release" '$1 < to && /voice gap: no voice frame/ {t = $1} END {if (t) print t}' "$work/alarm1.log")
[ -n "$t_gap" ] || fail "no voice gap alarm after the far end stopped"
alarm_delay=$(ms_between "$t_stop" "$t_gap")
end_line="$(awk -v from="$t_gap" '$1 >= from && /call ended after a voice gap/ { print; exit }' "$work/alarm1.log")"
[ -n "$end_line" ] || fail "the voice gap did not last until the call's end"
gap_ms=$(field "$end_line" 'voice gap of ([0-9]+) ms')
# Beeps of that gap, by the program's own times from the last frame.
awk -v from="$t_gap" -v to="$t_release" '$1 >= from && $1 < to && /voice gap: Beep.wav at/ {print $(NF-1)}' \
  "$work/alarm1.log" >"$work/beeps1"
gap_beeps=$(wc -l <"$work/beeps1")
first_beep=$(head -n 1 "$work/beeps1")
spacing="$(awk 'NR > 1 {printf "%s%d", (NR > 2 ? " " : ""), $1 - p} {p = $1}' "$work/beeps1")"
ticks=$(( (t_release - t_gap) / 80000 + 1 ))
short_gaps=$(awk -v to="$t_stop" '$1 < to && /voice back after a voice gap/' "$work/alarm1.log" | wc -l)
short_beeps=$(awk -v to="$t_stop" '$1 < to && /voice gap: Beep.wav/' "$work/alarm1.log" | wc -l)
gaps2=$(awk -v from="$t_voice2" '$1 >= from && /voice gap: no voice frame/' "$work/console.log" | wc -l)

echo "$name: call 1, far end impaired: $v1"
echo "$name: call 1: the program took in $rx1 frames (CALL_REPORT) of $sent1 packets sent ($lost1 lost)"
echo "$name: call 1: the program sent $agent1 packets, widest gap $gapmax1 ms (the far end stopped for the last $(( (t_release - t_stop) / 1000 )) ms)"
echo "$name: call 1: before the stop: $short_gaps voice gaps of 80 ms or more, $short_beeps beeps"
echo "$name: call 1: after the stop at $stopped ms: the alarm after $alarm_delay ms, $gap_beeps beeps until RELEASE" \
     "(first at $first_beep ms of the gap, then every: $spacing ms); the gap closed with the call after $gap_ms ms"
echo "$name: call 2, far end clean: $v2; the program took in $rx2 frames, $gaps2 voice gaps"

# Checks. The AddressSanitizer build runs slower: its timing bounds get
# 200 ms more.
# The agent's own stream must not follow the far end's faults: tied to them
# it would stop for seconds (the far end stops for 5 s). A few hundred
# milliseconds is the scheduling of a busy machine (CTest runs two tests at
# once), so the bound is 300 ms, and 200 ms more under AddressSanitizer.
slack=0
grep -q '^QUILLON_SANITIZE:STRING=asan' "$build/CMakeCache.txt" 2>/dev/null && slack=200
[ "$gapmax1" -le $(( 300 + slack )) ] || fail "the program's own stream stalled for $gapmax1 ms in the impaired call"
[ "$gapmax2" -le $(( 300 + slack )) ] || fail "the program's own stream stalled for $gapmax2 ms in the clean call"
# The program kept sending through the silence after the stop as well.
expect1=$(( (t_release - t_voice) / 20000 ))
[ "$agent1" -ge $(( expect1 * 8 / 10 )) ] || fail "the program sent $agent1 packets in call 1, expected about $expect1"
# What arrived (every packet but the lost ones, duplicates once) was taken
# in, apart from a few the jitter buffer dropped around the jump.
arrived=$(( sent1 - $(field "$v1" '([0-9]+) duplicated') ))
[ "$rx1" -ge $(( arrived * 85 / 100 )) ] || fail "the program took in $rx1 of $arrived frames that arrived in call 1"
# The alarm: one gap period (80 ms) after the last frame, which leaves the
# jitter buffer about 100 ms after the stop; late by at most 300 ms. The
# stop's time comes from the simulator's "voice started" line, logged up to
# one service tick after the first packet and stamped when the harness reads
# it, and the last packets before the stop may be among the lost ones: the
# measured delay can read short by up to 300 ms (more in the slower build).
[ "$alarm_delay" -ge $(( -300 - slack )) ] && [ "$alarm_delay" -le $(( 480 + slack )) ] ||
  fail "the voice gap alarm came $alarm_delay ms after the stop"
# A beep every 8 ticks of the gap timer (the tick count runs on from the
# call's earlier gaps, so the first comes within the first 8), until the
# call is no longer in service.
[ "$gap_beeps" -ge $(( ticks / 8 - 1 )) ] && [ "$gap_beeps" -le $(( ticks / 8 + 1 )) ] ||
  fail "$gap_beeps beeps in $ticks ticks of the gap timer"
[ -n "$first_beep" ] && [ "$first_beep" -le $(( 740 + slack )) ] || fail "the gap's first beep came at ${first_beep:-no} ms"
for d in $spacing; do
  [ "$d" -ge 630 ] && [ "$d" -le $(( 800 + slack )) ] || fail "beeps $d ms apart (every 640 ms expected)"
done
[ "$rx2" -ge $(( sent2 * 95 / 100 )) ] || fail "the program took in $rx2 of $sent2 frames in the clean call"
[ "$agent2" -ge 50 ] || fail "the program sent only $agent2 packets in the clean call"
grep -q "CAPA] FATAL" "$work/console.log" && fail "a FATAL line in the program's log"
echo "$name: passed"
