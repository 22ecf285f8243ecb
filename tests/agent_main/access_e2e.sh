#!/usr/bin/env bash
# The real QuillonAgent as a screen-reader user and a keyboard user meet it,
# on a 1920-pixel-wide virtual display at a given scaling, against the
# service simulator: every window's controls through the accessibility bus
# (AT-SPI) with their names, the status fields' current texts and their
# announced changes, the focus after login, the Alt shortcuts, Enter answering
# a ringing call, and a window that fits the screen and keeps its width.
#   access_e2e.sh <build folder> [scale] [screenshot folder]
set -euo pipefail
build="$1"
scale="${2:-1}"
shots="${3:-}"
name="access_e2e"
source "$(cd "$(dirname "$0")/../resilience" && pwd)/common.sh"
here="$(cd "$(dirname "$0")" && pwd)"
atspi() { /usr/bin/python3 "$here/access_atspi.py" "$@"; }
screen_width=1920

for tool in /usr/libexec/at-spi-bus-launcher dbus-launch; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs at-spi2-core dbus-x11 python3-pyatspi)"
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || fail "python3-pyatspi is missing"

pick_ports
cat >"$work/calls.script" <<'EOF'
on CA_SVC_STATE +100 CA_SVC_STATE_ACK inService=1
on CA_SVC_STATE +2500 BROADCAST availCallCount1st=1 callIdx=9
on ASSIGN_REQ +300 RELEASE cause=16
EOF
start_svcsim --ka-period 500 --message "Welcome to the accessible console" --script "$work/calls.script"

virtual_display_start "${screen_width}x1080x24" "$work" || fail "Xvfb did not start"
pids+=($virtual_display_pid)
eval "$(bash "$top/scripts/virtual-audio.sh" start "$work/audio")"
# A session bus and the accessibility bus, as a desktop session has them.
unset DBUS_SESSION_BUS_ADDRESS
eval "$(dbus-launch --sh-syntax)"
pids+=($DBUS_SESSION_BUS_PID)
/usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/atspi.log" 2>&1 &
pids+=($!)

mkdir -p "$work/cfg"
printf '[Settings]\nSystemType=%d\nUseStenoSW=0\nCaptionerType=0\n' "$systype" >"$work/agent.ini"
XDG_CONFIG_HOME="$work/cfg" POS_DEBUG_DIR="$work" QT_QPA_PLATFORM=xcb \
  QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_SCALE_FACTOR="$scale" \
  "$build/winapps/agent/QuillonAgent" --config "$work/agent.ini" >"$work/agent.log" 2>&1 &
agent=$!
pids+=($agent)

shot() {  # shot NAME: the whole screen, when screenshots are asked for
  [ -n "$shots" ] || return 0
  mkdir -p "$shots"
  import -window root "$shots/access-x$scale-$1.png" 2>/dev/null || true
}
geometry() {  # geometry WINDOW -> "X Y WIDTH HEIGHT" of its frame
  xdotool getwindowgeometry --shell "$1" | awk -F= '{v[$1]=$2} END {print v["X"], v["Y"], v["WIDTH"], v["HEIGHT"]}'
}

# The login dialog: named fields.
waitfor 30 xdotool search --onlyvisible --name "Quillon Agent" || fail "the login dialog did not open"
waitfor 20 atspi dump "Quillon Agent(Ver" || fail "the login dialog through AT-SPI: $(atspi dump 'Quillon Agent(Ver' | tail -n 30)"
atspi dump "Quillon Agent(Ver"
win="$(xdotool search --onlyvisible --name "Quillon Agent" | sed -n 1p)"
xdotool windowfocus --sync "$win" 2>/dev/null || true
sleep 0.3
xdotool type --delay 20 "agent7"; xdotool key Tab
xdotool type --delay 20 "secret1"; xdotool key Return
waitfor 20 xdotool search --onlyvisible --name "Quillon Agent #" || fail "the program did not log in"
main="$(xdotool search --onlyvisible --name "Quillon Agent #" | sed -n 1p)"
waitfor 10 atspi field "Up" "Link status" || fail "the link field: $(atspi field Up 'Link status')"
shot logged-in

# The main window: every control named, the fields' texts, the focus.
atspi dump "Quillon Agent #" || fail "a control of the main window has no name"
atspi field "Click 'JOIN'" "Service" || fail "the service field does not read its text"
atspi field "EclipseCAT, not connected" "Stenography program" || fail "the stenography field"
xdotool windowfocus --sync "$main" 2>/dev/null || true
sleep 0.5
atspi focus "Quillon Agent #" || fail "after login the focus is on a button"

read -r x y width height < <(geometry "$main")
echo "main window at x$scale: ${width}x${height}+${x}+${y} on a ${screen_width}-pixel screen"
[ "$x" -ge 0 ] && [ $(( x + width )) -le "$screen_width" ] || fail "the window (${width} wide at x=${x}) leaves the screen"

# Alt+J joins; the change of the service field is announced.
atspi watch "Service" 4 >"$work/watch.log" 2>&1 &
watcher=$!
sleep 1
xdotool key alt+j
wait "$watcher" || true
cat "$work/watch.log"
waitfor 5 grep -q "CA_SVC_STATE .*inService=1" "$work/trace.log" || fail "Alt+J did not join"
grep -q "announced 'Service'" "$work/watch.log" || fail "the service field's change was not announced"
read -r _ _ w2 _ < <(geometry "$main")
[ "$w2" = "$width" ] || fail "the window changed its width when joined: $w2, not $width"

# A stenography program connects: the field says so; the width stays.
"$build/tools/stenosim/stenosim" --port 3321 --text "hello " --wait 60000 >"$work/stenosim.log" 2>&1 &
pids+=($!)
waitfor 5 atspi field "EclipseCAT, connected" "Stenography program" || fail "the stenography field did not follow"
sleep 0.3
read -r _ _ w3 _ < <(geometry "$main")
[ "$w3" = "$width" ] || fail "the window changed its width in stenography mode: $w3, not $width"
shot steno

# The call rings: Enter answers it.
waitfor 15 atspi focused "Answer" || fail "the ringing call did not put the focus on Answer"
xdotool key Return
waitfor 5 grep -q "ASSIGN_REQ" "$work/trace.log" || fail "Enter did not answer the ringing call"
# The call ends (RELEASE): its notice closes after 1.5 s.
waitfor 10 grep -q "RELEASE_COMPLETE" "$work/trace.log" || fail "the call did not end"
sleep 2

# The other windows, opened with their buttons as a screen reader does.
atspi press "Quillon Agent #" "Notice" || fail "no notice button"
waitfor 5 atspi dump "Notice Box" >/dev/null || { shot no-notice; fail "the notice box: $(atspi dump 'Notice Box' | tail -n 20)"; }
atspi dump "Notice Box"
shot notice
atspi press "Quillon Agent #" "Caption Screen" || fail "no caption screen button"
waitfor 5 atspi dump "Caption Screen" >/dev/null || fail "the caption screen: $(atspi dump 'Caption Screen' | tail -n 20)"
atspi dump "Caption Screen"
# The configuration dialog is modal: its button is pressed in the background.
timeout 20 /usr/bin/python3 "$here/access_atspi.py" press "Quillon Agent #" "Config" >/dev/null 2>&1 &
waitfor 10 atspi dump "QuillonAgent Configuration" >/dev/null ||
  fail "the configuration dialog: $(atspi dump 'QuillonAgent Configuration' | tail -n 30)"
atspi dump "QuillonAgent Configuration"
shot config
cfg="$(xdotool search --onlyvisible --name "QuillonAgent Configuration" | sed -n 1p)"
xdotool windowfocus --sync "$cfg" 2>/dev/null || true
xdotool key Escape
alive || fail "the program ended"
echo "access_e2e x$scale: every control named, fields read their state, shortcuts, focus and width"
echo "1 passed, 0 failed"
