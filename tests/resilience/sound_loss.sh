#!/usr/bin/env bash
# The sound server dies in the middle of a call of the real program. Checks
# that the window keeps answering (pinged every 100 ms, every answer within
# 500 ms, and a button pressed after the loss does its work), that the agent
# is told once per device ("Sound device lost: ..." in the notice box and the
# log), that the call goes on and ends cleanly, that the devices come back in
# the same call once the sound server runs again, and that the next call
# carries voice both ways: the microphone reaches the service at its pace
# and the caller's voice reaches the speaker.
#   sound_loss.sh <build folder>
set -euo pipefail
build="${1:?build folder}"
name=sound_loss
source "$(dirname "$0")/common.sh"
answer_bound_ms=500

[ -x "$build/tools/xwmping/xwmping" ] || fail "xwmping was not built (X11 headers missing?)"
make_short_passage 10
pick_ports
start_svcsim --practice --practice-dir "$work/short" --practice-interval 3 --practice-offer 8 \
  --practice-tail 1 --practice-out "$work/results" --ka-period 1000
start_display_and_sound
audio="$QUILLON_VIRTUAL_AUDIO"
console_log=1
start_agent_and_join

waitfor 30 seen "call 1: voice started" || fail "the first call did not start"
sleep 2
# Pinged from the loss until the devices are back, before the call's end
# (whose synchronous release sound holds the window for its 0.5 s).
"$build/tools/xwmping/xwmping" "$main_window" -i 100 -d 6500 -t 10000 >"$work/ping.log" 2>&1 &
ping_pid=$!
pids+=($ping_pid)
# The sound server goes away without a word, as when it crashes.
kill -KILL "$(cat "$audio/pulse.pid")"
t_kill=$(now_ms)
waitfor 8 grep -q "Sound device lost:" "$work/console.log" || fail "the loss was not reported"
t_told=$(now_ms)
waitfor 5 xdotool search --onlyvisible --name "Notice Box" || fail "the notice box did not show the loss"
# A key pressed now does its work at once: Esc closes the notice box.
box="$(xdotool search --onlyvisible --name "Notice Box" | sed -n 1p)"
xdotool windowfocus --sync "$box" 2>/dev/null || true
import -window root "$work/loss.png" 2>/dev/null || true
t_press=$(now_ms)
xdotool key --window "$box" Escape
waitfor 2 bash -c '! xdotool search --onlyvisible --name "Notice Box"' || fail "the notice box did not answer Esc"
t_done=$(now_ms)
alive || fail "the program ended after the loss"

# The sound server comes back while the call goes on: the devices return.
sleep 1
eval "$(bash "$top/scripts/virtual-audio.sh" start "$audio")"
waitfor 10 grep -q "Sound device back:" "$work/console.log" || fail "the devices did not come back in the call"
wait "$ping_pid" || true
waitfor 30 seen "call 1: voice:" || fail "no CALL_REPORT for call 1"
waitfor 10 grep -q "RX RELEASE_COMPLETE" "$work/trace.log" || fail "no RELEASE_COMPLETE for call 1"

# The next call: the caller's voice reaches the speaker, the microphone the service.
waitfor 30 seen "call 2: voice started" || fail "call 2: the voice did not start"
parec -d spk.monitor --rate=8000 --channels=1 --format=s16le --raw >"$work/speaker.raw" 2>/dev/null &
rec=$!
pids+=($rec)
sleep 4
kill "$rec" 2>/dev/null || true
waitfor 30 seen "call 2: voice:" || fail "call 2 did not end with a CALL_REPORT"
alive || fail "the program ended"

lost_lines=$(grep -c "Sound device lost:" "$work/console.log" || true)
grep "Sound device lost:\|Sound device back:" "$work/console.log" | sed "s/^/$name: /"
ping_summary="$(tail -n 1 "$work/ping.log")"
longest=$(echo "$ping_summary" | sed -n 's/.*longest \([0-9]*\) ms.*/\1/p')
v2="$(grep -m1 "call 2: voice:" "$work/svcsim.log" | sed 's/^.*voice: //')"
agent2=$(echo "$v2" | sed -E 's/.*from the agent: ([0-9]+) packets.*/\1/')
gap2=$(echo "$v2" | sed -E 's/.*widest gap ([0-9]+) ms.*/\1/')
peak=$(sox -t raw -r 8000 -e signed -b 16 -c 1 "$work/speaker.raw" -n stat 2>&1 | awk '/Maximum amplitude/ {print $3}')
echo "$name: reported $(( t_told - t_kill )) ms after the kill; the notice box answered Esc in $(( t_done - t_press )) ms"
echo "$name: window pings: $ping_summary"
echo "$name: call 2: $v2; speaker peak $peak"

[ "$lost_lines" -ge 1 ] && [ "$lost_lines" -le 2 ] || fail "$lost_lines loss reports (one per device expected)"
[ -n "$longest" ] && [ "$longest" -le "$answer_bound_ms" ] || fail "the window took ${longest:-?} ms to answer"
[ "$agent2" -ge 100 ] && [ "$gap2" -le 200 ] || fail "call 2: the microphone did not reach the service ($v2)"
awk -v p="${peak:-0}" 'BEGIN {exit !(p > 0.01)}' || fail "call 2: nothing reached the speaker (peak ${peak:-none})"
echo "$name: passed"
