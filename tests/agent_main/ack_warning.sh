#!/usr/bin/env bash
# The real QuillonAgent on a virtual display in a call whose service never
# acknowledges the captions (svcsim --no-ack), while the caller's voice keeps
# arriving: more than two DATA unacknowledged within a second give the
# warning line on the remote console ("ERR -- Tx:… Rx:…") and the
# acknowledgement indicator turns red ("alarm", read through AT-SPI) and stays
# red while voice frames arrive; in typing mode, where the indicator is
# otherwise hidden, it is shown. Once with captions typed, once with captions
# from a stenography program.
#   ack_warning.sh <build folder>
set -euo pipefail
build="$1"
name="ack_warning"
source "$(cd "$(dirname "$0")/../resilience" && pwd)/common.sh"
here="$(cd "$(dirname "$0")" && pwd)"
atspi() { /usr/bin/python3 "$here/access_atspi.py" "$@"; }
indicator="Voice and caption acknowledgement"

for tool in /usr/libexec/at-spi-bus-launcher dbus-launch; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs at-spi2-core dbus-x11 python3-pyatspi)"
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || fail "python3-pyatspi is missing"

start_display_and_sound
unset DBUS_SESSION_BUS_ADDRESS
eval "$(dbus-launch --sh-syntax)"
pids+=($DBUS_SESSION_BUS_PID)
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/atspi.log" 2>&1 &
pids+=($!)
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1

# 20 s of voice from the far end; the call stays up until the test ends it.
sox -q -n -r 8000 -c 1 -b 16 "$work/voice.wav" synth 20 sine 440 vol 0.5 || fail "sox could not make the voice"
cat >"$work/call.script" <<'EOF'
on CA_SVC_STATE +500 BROADCAST availCallCount1st=1 callIdx=41
on ASSIGN_REQ +10 ASSIGN_COMPLETE cuPhoneNumber="5551234" callIdx=41
on ASSIGN_REQ +40 VOIP_SETUP ipAddr="127.0.0.1" portId=2 payloadType=0
on VOIP_SETUP_COMPLETE +100 CONTROL control=1
EOF

data_count() { grep -c "RX DATA " "$work/trace.log" || true; }

# One call: the captions come from MODE (typing | steno).
one_call() {
  local mode="$1"
  pick_ports
  start_svcsim --ka-period 500 --ka-state 4 --no-ack --script "$work/call.script" --voice-wav "$work/voice.wav"
  console_log=1 start_agent_and_join
  waitfor 20 grep -q "RX VOIP_SETUP_COMPLETE" "$work/trace.log" || fail "$mode: the call was not set up"
  sleep 1
  if [ "$mode" = typing ]; then
    atspi shown "alarm" "$indicator" >/dev/null && fail "typing: the indicator shows an alarm before any caption"
    xdotool windowfocus --sync "$main_window" 2>/dev/null || true
    sleep 0.3
    # The warning counts DATA within one-second checks: typing goes on for
    # about two seconds, so whichever way the checks fall, one of them sees
    # more than two DATA (four in 0.8 s can fall two and two).
    xdotool type --delay 30 "one two three four five six seven eight nine ten eleven twelve \
thirteen fourteen fifteen sixteen seventeen eighteen nineteen twenty "
  else
    "$build/tools/stenosim/stenosim" --port 3321 --generate 30 --chunk 12 --pace 60 --wait 20000 \
      >"$work/stenosim.log" 2>&1 &
    pids+=($!)
  fi
  waitfor 10 bash -c "[ \$(grep -c 'RX DATA ' '$work/trace.log' || true) -ge 3 ]" ||
    fail "$mode: fewer than 3 DATA reached the service ($(data_count))"
  waitfor 5 grep -q "ERR -- Tx:[0-9]* Rx:0" "$work/console.log" ||
    fail "$mode: no missing-acknowledgement warning on the console after $(data_count) DATA"
  waitfor 5 atspi shown "alarm" "$indicator" ||
    fail "$mode: the indicator is not shown red: $(atspi shown alarm "$indicator")"
  # Voice frames keep arriving (they turn the indicator green when all is
  # well): the alarm holds.
  sleep 1.5
  atspi shown "alarm" "$indicator" >/dev/null ||
    fail "$mode: the alarm did not hold while voice arrived: $(atspi shown alarm "$indicator")"
  alive || fail "$mode: the program ended"
  echo "$name: $mode: $(data_count) DATA unacknowledged; '$(grep -m1 'ERR -- Tx' "$work/console.log" | tr -d '\r')' on the console; indicator shown red and held"
  kill "$agent" "$svcsim_pid" 2>/dev/null || true
  wait "$agent" "$svcsim_pid" 2>/dev/null || true
  agent=""
}

one_call typing
one_call steno
echo "2 passed, 0 failed"
