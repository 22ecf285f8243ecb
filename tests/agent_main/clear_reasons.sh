#!/usr/bin/env bash
# The real program on a virtual display where something around it is wrong,
# read as a person reads it (the windows that open, screenshots) and from its
# output and log:
#   - the first start asks typing or stenography and stores UseStenoSW; F3 in
#     the login dialog switches it, F2 opens the server configuration;
#   - --config with a missing file (and a missing folder) warns, and creates
#     no folder;
#   - no sound device: the message names the device and the reason;
#   - a server that cannot be reached (refused, no such name, silent): the
#     login dialog comes back and says why;
#   - a second copy: the console port taken ends it with a message, the
#     stenography port taken lets it go on without stenography.
#   clear_reasons.sh <build folder> [screenshot folder]
set -euo pipefail
build="${1:?build folder}"
shots="${2:-}"
name=clear_reasons
source "$(cd "$(dirname "$0")" && pwd)/../resilience/common.sh"
[ -n "$shots" ] && mkdir -p "$shots"

start_display_and_sound
pick_ports
prog="$build/winapps/agent/QuillonAgent"

shot() { [ -n "$shots" ] && import -window root "$shots/$1.png" 2>/dev/null || true; }
box_up() { xdotool search --onlyvisible --name '^QuillonAgent$' >/dev/null 2>&1; }
login_up() { xdotool search --onlyvisible --name '^Quillon Agent\(Ver' >/dev/null 2>&1; }
key_to() {  # key_to WINDOW-NAME-REGEX KEY...: focus the window, press the keys
  local re="$1" w; shift
  w="$(xdotool search --onlyvisible --name "$re" | sed -n 1p || true)"
  [ -n "$w" ] || fail "no window named $re"
  xdotool windowactivate --sync "$w" 2>/dev/null || xdotool windowfocus --sync "$w" 2>/dev/null || true
  sleep 0.2
  xdotool key "$@" || fail "could not press $* in $re"
}
logged() { grep -qF -- "$1" "$work/agent.log"; }
# Answers the message box with Return; again if another window took the
# focus before the key arrived (a few tries).
answer_box() {
  for _ in 1 2 3; do
    key_to '^QuillonAgent$' Return
    waitfor 3 bash -c '! xdotool search --onlyvisible --name "^QuillonAgent\$"' && return 0
  done
  fail "the message box did not close"
}
ini_value() { sed -n "s/^$2=//p" "$1" 2>/dev/null; }
# The program in the background with its output in $work/agent.log.
start_agent() {  # start_agent ENV-ASSIGNMENTS... -- ARGS...
  local envs=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do envs+=("$1"); shift; done
  [ "${1:-}" = -- ] && shift
  env XDG_CONFIG_HOME="$work/cfg" XDG_STATE_HOME="$work/state" QT_QPA_PLATFORM=xcb "${envs[@]}" \
    "$prog" "$@" >"$work/agent.log" 2>&1 &
  agent=$!
  pids+=($agent)
}
ended() {  # ended PID: the process is gone or a zombie (kill -0 still reaches a zombie)
  local st
  st="$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null || true)"
  [ -z "$st" ] || [ "$st" = Z ]
}
end_status() {  # end_status SECONDS: waits for the program to end; its status in $status
  status=0
  waitfor "$1" ended "$agent" || fail "the program did not end"
  wait "$agent" || status=$?
  agent=""
}
stop_agent() { kill "$agent" 2>/dev/null || true; wait "$agent" 2>/dev/null || true; agent=""; }
type_login() {
  waitfor 20 login_up || fail "no login dialog"
  key_to '^Quillon Agent\(Ver' ctrl+a
  { xdotool type --delay 20 "agent7" && xdotool key Tab && xdotool type --delay 20 "secret1" &&
      xdotool key Return; } || fail "could not type into the login dialog"
}
mkdir -p "$work/cfg"
passed=0

# ---- the first start: typing or stenography ----------------------------------------
ini="$work/cfg/Quillon/QuillonAgent.ini"
start_agent --
waitfor 20 box_up || fail "the first start asked nothing"
shot first-run-question
login_up && fail "the login dialog opened before the question was answered"
answer_box           # the default answer: typing
waitfor 20 login_up || fail "no login dialog after the first-run question"
[ "$(ini_value "$ini" UseStenoSW)" = 0 ] || fail "typing was not stored as UseStenoSW=0"
logged "QuillonAgent: captions are typed in the window (UseStenoSW=0); to switch, press F3 in the login dialog" ||
  fail "no printed line on how to switch"
key_to '^Quillon Agent\(Ver' F3
waitfor 5 bash -c "grep -qx 'UseStenoSW=1' '$ini'" || fail "F3 did not switch to the stenography program"
shot login-steno-on
key_to '^Quillon Agent\(Ver' F3
waitfor 5 bash -c "grep -qx 'UseStenoSW=0' '$ini'" || fail "F3 did not switch back to typing"
key_to '^Quillon Agent\(Ver' F2
waitfor 5 xdotool search --onlyvisible --name '^Server Configure$' || fail "F2 did not open the server configuration"
shot server-configure
key_to '^Server Configure$' Escape
waitfor 5 bash -c '! xdotool search --onlyvisible --name "^Server Configure$"' || fail "the server configuration stayed open"
stop_agent
# The next start asks nothing.
start_agent --
waitfor 20 login_up || fail "no login dialog at the second start"
box_up && fail "the question came again although UseStenoSW is stored"
stop_agent
passed=$((passed + 1)); echo "$name: first start: question, UseStenoSW stored, F3 switches, F2 opens the server configuration"

# ---- --config with a missing file ----------------------------------------------------
printf '[Settings]\nSystemType=%d\nUseStenoSW=0\n' "$systype" >"$work/agent.ini"
start_agent -- --config "$work/no/such/folder/agent.ini"
waitfor 30 logged "CONF] settings file $work/no/such/folder/agent.ini does not exist, nor its folder $work/no/such/folder: default settings are used and no setting is saved (the folder is not created)" ||
  fail "no warning for a missing file in a missing folder"
waitfor 20 box_up || fail "no first-run question with a fresh settings file"
answer_box
# The warning also reaches the program's log file once the log runs.
waitfor 20 login_up || fail "no login dialog"
waitfor 10 grep -q 'CONF] settings file .* nor its folder' "$work/state/quillon-agent/QuillonAgent.log" ||
  fail "the warning did not reach the log file"
# The choice that cannot be saved still holds for this run.
logged "captions are typed in the window (UseStenoSW=0)" || fail "the unsaved choice was not used"
key_to '^Quillon Agent\(Ver' Escape      # cancel: the program ends
end_status 10
[ ! -e "$work/no" ] || fail "a missing folder of --config was created"
start_agent -- --config "$work/fresh.ini"
waitfor 30 logged "CONF] settings file $work/fresh.ini does not exist: default settings are used, and the file is created when a setting is saved" ||
  fail "no warning for a missing file"
waitfor 20 box_up || fail "no first-run question"
answer_box
waitfor 10 bash -c "grep -qx 'UseStenoSW=0' '$work/fresh.ini'" || fail "the file was not created on the first save"
stop_agent
passed=$((passed + 1)); echo "$name: --config with a missing file warns; a missing folder is not created"

# ---- no sound device -------------------------------------------------------------------
start_agent QUILLON_AUDIO=none -- --config "$work/agent.ini"
waitfor 20 box_up || fail "no message without a sound device"
shot no-sound-device
waitfor 5 logged "SOND] Sound device initial failed; Device: none; Reason: audio is switched off (QUILLON_AUDIO=none)" ||
  fail "the message does not name the device and the reason"
answer_box
end_status 10
[ "$status" = 1 ] || fail "the program ended with status $status, not 1"
passed=$((passed + 1)); echo "$name: no sound device: device and reason given"

# ---- a server that cannot be reached ------------------------------------------------------
unreachable() {  # unreachable SETTINGS-LINES EXPECTED-LOG-LINE SHOT
  printf '[Settings]\nSystemType=%d\nUseStenoSW=0\n%s' "$systype" "$1" >"$work/unreach.ini"
  start_agent -- --config "$work/unreach.ini"
  type_login
  waitfor 15 logged "$2" || fail "not logged: $2"
  waitfor 10 login_up || fail "the login dialog did not come back ($2)"
  sleep 0.5; shot "$3"
  logged "No response from Server" && fail "\"No response from Server\" came first ($2)"
  alive || fail "the program ended ($2)"
  stop_agent
}
unreachable "" "QLON] Cannot reach localhost:$port: connection refused" unreachable-refused
unreachable "IPSVR1=no-such-host.invalid"$'\n' "QLON] Cannot reach no-such-host.invalid:$port: name not found" unreachable-name
# A listener whose queue is full drops the connect: it times out.
python3 - "$port" >"$work/silent.log" 2>&1 <<'PY' &
import socket, sys, time
port = int(sys.argv[1])
l = socket.socket(); l.bind(("127.0.0.1", port)); l.listen(0)
fill = []
for _ in range(8):
    c = socket.socket(); c.setblocking(False)
    try: c.connect(("127.0.0.1", port))
    except BlockingIOError: pass
    fill.append(c)
    time.sleep(0.3)
print("silent", flush=True)
time.sleep(120)
PY
pids+=($!)
waitfor 10 grep -q silent "$work/silent.log" || fail "the silent listener did not start"
unreachable "" "QLON] Cannot reach localhost:$port: timed out" unreachable-timeout
kill "${pids[-1]}" 2>/dev/null || true
passed=$((passed + 1)); echo "$name: unreachable server: refused, name not found, timed out, each in the login dialog"

# ---- a second copy ----------------------------------------------------------------------------
start_agent -- --config "$work/agent.ini"
first=$agent
waitfor 30 bash -c 'exec 3<>/dev/tcp/127.0.0.1/7599' || fail "the first copy's console does not listen"
waitfor 30 bash -c 'exec 3<>/dev/tcp/127.0.0.1/3321' || fail "the first copy's stenography port does not listen"
mv "$work/agent.log" "$work/first.log"
start_agent -- --config "$work/agent.ini"
waitfor 20 box_up || fail "the second copy showed no message"
shot second-copy
waitfor 5 logged "Port 7599 (remote console) is already in use: another QuillonAgent is running?" ||
  fail "the message does not name the port and the cause"
answer_box
end_status 10
[ "$status" = 1 ] || fail "the second copy ended with status $status, not 1"
kill "$first" 2>/dev/null || true; wait "$first" 2>/dev/null || true
waitfor 20 bash -c '! (exec 3<>/dev/tcp/127.0.0.1/7599)' || fail "port 7599 stays taken"
# Only the stenography port taken: the program goes on, typing.
python3 -c 'import socket,time; s=socket.socket(); s.bind(("127.0.0.1",3321)); s.listen(1); print("up",flush=True); time.sleep(120)' \
  >"$work/steno.log" 2>&1 &
pids+=($!)
waitfor 10 grep -q up "$work/steno.log" || fail "could not hold port 3321"
start_agent -- --config "$work/agent.ini"
waitfor 20 box_up || fail "no message with the stenography port taken"
shot steno-port-taken
waitfor 5 logged "Port 3321 (stenography programs) is already in use: another QuillonAgent is running?" ||
  fail "the message does not name port 3321"
logged "goes on without stenography" || fail "the message does not say the program goes on"
answer_box
waitfor 20 login_up || fail "the program did not go on to the login dialog"
stop_agent
passed=$((passed + 1)); echo "$name: second copy: console port ends it with a message; stenography port taken: goes on"

echo "$passed passed, 0 failed"
