#!/usr/bin/env bash
# The real QuillonAgent on a virtual display: while a call rings, the ringing
# window comes to the front with the keyboard focus, over another program's
# window that the agent had in front and focused, at the ring and again
# within one bring-to-front period (500 ms) whenever the agent puts the other
# window in front. Run on a bare display and under a window manager.
#   ring_front.sh <build folder> [none|openbox]...   (default: both)
set -euo pipefail
build="$1"; shift
desktops=("$@")
[ ${#desktops[@]} -gt 0 ] || desktops=(none openbox)
name="ring_front"
source "$(cd "$(dirname "$0")/../resilience" && pwd)/common.sh"
xfront="$build/tools/xfront/xfront"
[ -x "$xfront" ] || fail "no $xfront"
period=500
margin=250   # X round trips and a loaded machine

# Monotonic ms of the program's answer to the offer: it sends the link probe
# when BROADCAST arrives, just before it starts ringing.
ring_ms() { grep -m1 'RX LINK_PROBE' "$work/trace.log" | sed -n 's/^\[[0-9]* \([0-9]*\)\].*/\1/p'; }

one_desktop() {
  local desktop="$1" wm=""
  pick_ports
  # The offer comes 5 s after JOIN and rings until the 10 s offer timeout.
  printf 'on CA_SVC_STATE +5000 BROADCAST availCallCount1st=1 callIdx=5\n' >"$work/ring.script"
  printf 'on CA_SVC_STATE CA_SVC_STATE_ACK inService=1\n' >>"$work/ring.script"
  start_svcsim --ka-period 500 --script "$work/ring.script"
  if [ "$desktop" = openbox ]; then
    command -v openbox >/dev/null || fail "openbox is not installed (scripts/setup.sh)"
    openbox --sm-disable >"$work/openbox.log" 2>&1 &
    wm=$!
    pids+=($wm)
    waitfor 10 xprop -root _NET_SUPPORTING_WM_CHECK || fail "openbox did not start"
  fi
  auto_answer=0 start_agent_and_join
  # Another program's window over the agent's, in front and focused.
  xmessage -name otherprogram -geometry 900x400+0+0 "another program" 2>/dev/null &
  local other_pid=$!
  pids+=($other_pid)
  waitfor 10 xdotool search --onlyvisible --name '^otherprogram$' || fail "$desktop: the other window did not open"
  local other; other="$(xdotool search --onlyvisible --name '^otherprogram$' | sed -n 1p)"
  "$xfront" activate "$other"
  waitfor 5 "$xfront" check "$other" || fail "$desktop: the other window did not come to the front: $("$xfront" check "$other")"
  "$xfront" check "$main_window" >/dev/null && fail "$desktop: the agent's window is still in front"

  # The ring.
  local front ring late
  front="$("$xfront" wait "$main_window" 12000 || true)"
  waitfor 5 grep -q 'RX LINK_PROBE' "$work/trace.log" || fail "$desktop: the call did not ring"
  ring="$(ring_ms)"
  import -window root "$work/$desktop-ring.png" 2>/dev/null || true
  case "$front" in front\ *) ;; *) fail "$desktop: the ringing window never came to the front ($front)";; esac
  late=$(( ${front#front } - ring ))
  [ "$late" -le $(( period + margin )) ] ||
    fail "$desktop: the ringing window came to the front $late ms after the ring began"
  echo "$name: $desktop: in front with the focus $late ms after the ring began"

  # While it rings, the agent puts the other window in front again (twice).
  for n in 1 2; do
    sleep 0.3
    "$xfront" activate "$other"
    local now_mono; now_mono="$("$xfront" check "$other" | sed -n 's/^front //p' || true)"
    front="$("$xfront" wait "$main_window" 3000 || true)"
    case "$front" in front\ *) ;; *) fail "$desktop: ringing window not back in front ($front)";; esac
    [ -n "$now_mono" ] || now_mono="${front#front }"   # it came back before we looked
    late=$(( ${front#front } - now_mono ))
    [ "$late" -le $(( period + margin )) ] ||
      fail "$desktop: the ringing window came back $late ms after the other window took the front"
    echo "$name: $desktop: back in front with the focus $late ms after the other window took it ($n)"
  done
  # The other window is put over it without taking the focus (a window
  # that opens on top by itself): the ringing window is raised again.
  if [ "$desktop" = none ]; then
    sleep 0.3
    xdotool windowraise "$other"
    front="$("$xfront" wait "$main_window" 3000 || true)"
    case "$front" in front\ *) ;; *) fail "$desktop: covered ringing window not raised again ($front)";; esac
    echo "$name: $desktop: raised again over the window that covered it"
  fi
  import -window root "$work/$desktop-back.png" 2>/dev/null || true
  alive || fail "$desktop: the program ended"
  kill "$agent" "$svcsim_pid" "$other_pid" ${wm:+"$wm"} 2>/dev/null || true
  wait "$agent" "$svcsim_pid" "$other_pid" ${wm:+"$wm"} 2>/dev/null || true
  agent=""
}

start_display_and_sound
for d in "${desktops[@]}"; do one_desktop "$d"; done
echo "${#desktops[@]} passed, 0 failed"
