#!/usr/bin/env bash
# The real QuillonAgent on a virtual display, with the private sound devices,
# against the service simulator, at the edges of a login:
#  1. a refused login and a forced upgrade: while their box waits for OK
#     (longer than two keep-alive periods) the keep-alive watch stays off:
#     no "KA FAIL", no keep-alive beep on the speaker; OK ends the program;
#  2. a CHANGE_PASSWD_ACK that answers no request of this desk changes
#     nothing: after a link drop the program logs in again with the password
#     the agent typed (the simulator checks it).
#   login_edges.sh <build folder>
set -euo pipefail
build="$1"
name="login_edges"
source "$(cd "$(dirname "$0")/../resilience" && pwd)/common.sh"

start_display_and_sound

# xdotool's search can hang on a window that goes away under it: bounded.
xsearch() { timeout 5 xdotool search --onlyvisible --name "$@" 2>/dev/null; }

# The speaker as the agent hears it: the monitor of the test speaker, raw
# 8 kHz samples, from now until stop_listening; loudest sample in $loudest.
start_listening() {
  parec --device=spk.monitor --raw --format=s16le --rate=8000 --channels=1 >"$work/heard.raw" 2>/dev/null &
  listener=$!
}
stop_listening() {
  kill "$listener" 2>/dev/null || true
  wait "$listener" 2>/dev/null || true
  loudest="$(sox -t raw -r 8000 -e signed -b 16 -c 1 "$work/heard.raw" -n stat 2>&1 |
             awk '/Maximum amplitude/ {print $3}')"
}

# The program logged in through its dialog as agent7 / secret1; BeepUnstableFlag
# on, so a missing keep-alive would beep.
start_program() {
  mkdir -p "$work/cfg"
  printf '[Settings]\nSystemType=%d\nUseStenoSW=0\nBeepUnstableFlag=1\n' "$systype" >"$work/agent.ini"
  XDG_CONFIG_HOME="$work/cfg" POS_DEBUG_DIR="$work" QT_QPA_PLATFORM=xcb \
    "$build/winapps/agent/QuillonAgent" --config "$work/agent.ini" >"$work/agent.log" 2>&1 &
  agent=$!
  pids+=($agent)
  waitfor 30 xsearch "Quillon Agent" || fail "the login dialog did not open"
  start_console_log
  local win
  win="$(xsearch "Quillon Agent" | sed -n 1p)"
  xdotool windowfocus --sync "$win" 2>/dev/null || true
  sleep 0.3
  xdotool type --delay 20 "agent7"; xdotool key Tab
  xdotool type --delay 20 "secret1"; xdotool key Return
}

# The message box of the program ("QuillonAgent"), once it is shown.
box_window() {
  local w
  w="$(xsearch '^QuillonAgent$' | sed -n 1p)"
  [ -n "$w" ] && echo "$w"
}

# One login that ends with a box: SVCSIM_ARGS make the answer.
ending_login() {  # ending_login LABEL SVCSIM_ARGS...
  local label="$1"; shift
  pick_ports
  start_svcsim --ka-period 0 "$@"
  start_program
  waitfor 20 box_window || fail "$label: no box after LOGIN_ACK"
  local box; box="$(box_window)"
  # Open for 3.6 s: the keep-alive watch (1500 ms) would have run out twice.
  start_listening
  sleep 3.6
  stop_listening
  import -window root "$work/$label.png" 2>/dev/null || true
  kill -0 "$agent" || fail "$label: the program ended before the box was answered"
  if grep -q "keep-alive missing" "$work/console.log"; then
    fail "$label: the keep-alive watch ran while the box waited: $(grep -c 'keep-alive missing' "$work/console.log") KA FAIL"
  fi
  [ "${loudest:-1}" = "0.000000" ] || fail "$label: the speaker was not silent while the box waited (loudest $loudest)"
  # OK on the box: the program ends (posDown 520: exit status 1).
  xdotool windowfocus --sync "$box" 2>/dev/null || true
  xdotool key Return
  local rc=0
  for _ in $(seq 1 100); do alive || break; sleep 0.1; done
  alive && fail "$label: the program still runs after OK"
  wait "$agent" 2>/dev/null || rc=$?
  [ "$rc" = 1 ] || fail "$label: exit status $rc, not 1"
  echo "$name: $label: box waited 3.6 s with no KA FAIL and a silent speaker; OK ended the program (status 1)"
  kill "$svcsim_pid" 2>/dev/null || true
  wait "$svcsim_pid" 2>/dev/null || true
  agent=""
}

ending_login refused --result 1 --message "Account locked"
ending_login upgrade --upgrade 1 --message "https://downloads.example.org/quillon-agent.deb"

# An acknowledgement of a password change that this desk never asked for,
# then the link drops: the re-login must carry the typed password, which the
# simulator checks (a wrong one is refused, an empty one is not sent at all).
pick_ports
printf 'at 800 CHANGE_PASSWD_ACK result=0\n' >"$work/ack.script"
start_svcsim --ka-period 500 --user agent7 --password secret1 --script "$work/ack.script"
start_program
waitfor 20 xsearch "Quillon Agent #" || fail "the program did not log in"
waitfor 10 grep -q "answers no password change" "$work/console.log" ||
  fail "the unasked CHANGE_PASSWD_ACK was not logged as ignored"
box_window >/dev/null && fail "a box was shown for the unasked CHANGE_PASSWD_ACK"
kill -USR1 "$svcsim_pid"
waitfor 10 grep -q '^\[2 .*RX LOGIN' "$work/trace.log" || fail "no LOGIN on the new link"
waitfor 10 grep -q '^\[2 .*RX KEEP_ALIVE_ACK' "$work/trace.log" || fail "the login on the new link was not accepted"
waitfor 10 xsearch "Quillon Agent #" || fail "the window is not logged in again"
alive || fail "the program ended"
echo "$name: unasked CHANGE_PASSWD_ACK ignored; after the link drop the program logged in again with its password"
echo "3 passed, 0 failed"
