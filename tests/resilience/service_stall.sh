#!/usr/bin/env bash
# A service that stalls mid-call: the simulator is stopped (SIGSTOP) a few
# seconds into a call's voice while the stenography simulator captions it,
# and continued (SIGCONT) S seconds later. The real program must end its
# login on the keep-alive failure (about 9 s) with the call's report carrying
# the call's figures (the simulator reads it once it runs again; the figures
# are also in the program's log with the call's index), close the link at
# once, answer nothing more on it, not log in again, and end when the agent
# has read the message. Prints the figures.
#   service_stall.sh <build folder> [S]   (S default 20)
set -euo pipefail
build="${1:?build folder}"
stall="${2:-20}"
name=service_stall
source "$(dirname "$0")/common.sh"

make_short_passage 14
pick_ports
start_svcsim --practice --practice-dir "$work/short" --practice-interval 2 --practice-offer 8 \
  --practice-tail 0.5 --practice-out "$work/results" --ka-period 1000
start_display_and_sound
console_log=1
start_agent_and_join

waitfor 30 seen "call 1: voice started" || fail "the first call did not start"
"$build/tools/stenosim/stenosim" --port 3321 --format plain --text "$short_text" --chunk 6 --pace 100 \
  --wait 100 >>"$work/stenosim.log" 2>&1 &
pids+=($!)
waitfor 10 grep -q "RX DATA" "$work/trace.log" || fail "no captions reached the service"
sleep 2
kill -STOP "$svcsim_pid"
t_stop=$(now_ms)

waitfor 20 grep -q "CAPA] call [0-9]*: CALL_REPORT sent on a link that no longer answers" "$work/console.log" ||
  fail "no keep-alive failure with the call's figures in the log within 20 s of the stall"
t_fail=$(now_ms)
figures="$(grep -m1 "CAPA] call [0-9]*: CALL_REPORT sent" "$work/console.log" | sed 's/^.*CAPA] //')"
waitfor 5 grep -q "QLON] link closed by the console" "$work/console.log" || fail "the program did not close the link"
alive || fail "the program ended before the agent read the message"

left=$(( stall - (t_fail - t_stop) / 1000 ))
[ "$left" -gt 0 ] && sleep "$left"
kill -CONT "$svcsim_pid"
t_cont=$(now_ms)
waitfor 10 seen "call 1: CALL_REPORT:" || fail "the service got no CALL_REPORT for the call after it ran again"
report="$(grep -m1 "call 1: CALL_REPORT:" "$work/svcsim.log" | sed 's/^.*CALL_REPORT: //')"
read -r sent acked < <(echo "$report" | sed -E 's/^([0-9]+) caption bytes sent, ([0-9]+) acknowledged.*/\1 \2/')
grep -q "RX RELEASE_COMPLETE" "$work/trace.log" || fail "no RELEASE_COMPLETE for the call"

# The agent reads the message and presses OK: the program ends.
alive || fail "the program ended before the agent read the message"
xdotool key Return
waitfor 15 bash -c "! kill -0 $agent 2>/dev/null" || fail "the program did not end after the message"
sleep 2
logins=$(grep -c "RX LOGIN " "$work/trace.log" || true)
answers=$(grep -c "RX ASSIGN_REQ" "$work/trace.log" || true)
echo "$name: the simulator stopped 2 s into the captions for $stall s"
echo "$name: the login ended $((t_fail - t_stop)) ms after the stop: $figures"
echo "$name: the service, running again $((t_cont - t_stop)) ms after the stop, read the CALL_REPORT: $report"
echo "$name: LOGINs in all: $logins; offers answered: $answers"
[ "$sent" -gt 0 ] || fail "the CALL_REPORT carries no caption bytes"
[ "$acked" -gt 0 ] || fail "the CALL_REPORT carries no acknowledgements"
[ "$logins" = 1 ] || fail "$logins LOGINs: the program logged in again on a login that had ended"
[ "$answers" = 1 ] || fail "$answers offers answered"
echo "$name: passed"
