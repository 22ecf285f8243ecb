#!/usr/bin/env bash
# The real QuillonAgent on a virtual display answers a call whose far end
# streams exactly 200 voice frames (4 s of PCMU) and sends RELEASE right
# behind the last one, while the last frames are still held by the jitter
# delay. The CALL_REPORT must count all 200 (rxVocFrameFromSvr). The
# private sound devices play the call.
#   voice_count.sh <build folder>
set -euo pipefail
build="$1"
name="voice_count"
source "$(cd "$(dirname "$0")/../resilience" && pwd)/common.sh"

virtual_display_start 1280x800x24 "$work" || fail "Xvfb did not start"
pids+=($virtual_display_pid)
sox -q -n -r 8000 -c 1 -b 16 "$work/voice.wav" synth 4 sine 440 vol 0.5 || fail "sox could not make the voice"
cat >"$work/call.script" <<'EOF'
at 1500 BROADCAST availCallCount1st=1 callIdx=31
on ASSIGN_REQ +10 ASSIGN_COMPLETE cuPhoneNumber="5551234" callIdx=31
on ASSIGN_REQ +40 VOIP_SETUP ipAddr="127.0.0.1" portId=2 payloadType=0
on VOIP_SETUP_COMPLETE +100 CONTROL control=1
on VOICE_END RELEASE cause=16
EOF

one_call() {  # one_call LABEL: the program answers the call by itself (AutoAnsForTst)
  local label="$1"
  pick_ports
  # Keep-alives say the agent is in a call (caState 4): any other state ends it.
  start_svcsim --ka-period 500 --ka-state 4 --script "$work/call.script" --voice-wav "$work/voice.wav"
  start_agent_and_join
  waitfor 40 grep -q "RX CALL_REPORT" "$work/trace.log" || fail "$label: no CALL_REPORT"
  local got
  got="$(grep -m1 "RX CALL_REPORT" "$work/trace.log" | sed -n 's/.*rxVocFrameFromSvr=\([0-9]*\).*/\1/p')"
  waitfor 10 grep -q "RX RELEASE_COMPLETE" "$work/trace.log" || fail "$label: no RELEASE_COMPLETE"
  alive || fail "$label: the program ended"
  [ "$got" = 200 ] || fail "$label: CALL_REPORT counts $got voice frames of the 200 sent before RELEASE"
  echo "$name: $label: CALL_REPORT counts all 200 voice frames sent before RELEASE"
  kill "$agent" "$svcsim_pid" 2>/dev/null || true
  wait "$agent" "$svcsim_pid" 2>/dev/null || true
  agent=""
}

eval "$(bash "$top/scripts/virtual-audio.sh" start "$work/audio")"
one_call "test sound devices"
echo "1 passed, 0 failed"
