#!/usr/bin/env bash
# What the real program opens to the network and to other local users, in a
# call: its listening TCP sockets and bound UDP sockets (read from /proc, as
# `ss -ltnup` shows them) must be exactly those of the README's table of
# listening sockets, nothing more. Then the remote console: a client without
# the token gets the refusal line and `bye 520` does not end the program;
# through poscon (which sends the token) `pwd` is refused (the shell commands
# are off by default) and `bye 520` ends it. The program's
# per-user files are private (0600 in 0700 folders) and the simulator's trace
# shows the LOGIN's credentials as stars.
#   listening_sockets.sh <build folder>
set -euo pipefail
build="${1:?build folder}"
name=listening_sockets
source "$(dirname "$0")/common.sh"

# The README's rows for the desk program (exact text), and what each allows.
readme="$top/README.md"
for row in '| console | TCP | 127.0.0.1:7599 |' '| stenography | TCP | 127.0.0.1:3321 |' \
           '| RTP, RTCP | UDP | 0.0.0.0:P and 0.0.0.0:P+1 (P even, 5000 to 65534; during a call) |'; do
  grep -qF -- "$row" "$readme" || fail "the README's table lacks: $row"
done

# "tcp 127.0.0.1:7599" lines: the process's listening TCP and bound UDP
# sockets (IPv4 and IPv6), from the socket inodes among its descriptors.
sockets_of() {
  local pid="$1" inodes f sl local_addr rem st rest ino addr hexport ip
  inodes=" $(ls -l "/proc/$pid/fd" 2>/dev/null | sed -n 's/.*socket:\[\([0-9]*\)\]$/\1/p' | tr '\n' ' ')"
  for f in tcp tcp6 udp udp6; do
    while read -r sl local_addr rem st _ _ _ _ _ ino rest; do
      [ "$sl" = "sl" ] && continue
      case "$inodes" in *" $ino "*) ;; *) continue ;; esac
      case "$f" in tcp*) [ "$st" = 0A ] || continue ;; esac   # listening only
      addr="${local_addr%%:*}"; hexport="${local_addr##*:}"
      if [ ${#addr} = 8 ]; then
        ip="$((16#${addr:6:2})).$((16#${addr:4:2})).$((16#${addr:2:2})).$((16#${addr:0:2}))"
      else
        ip="$addr"
      fi
      echo "$f $ip:$((16#$hexport))"
    done <"/proc/$pid/net/$f"
  done | sort -u
}

make_short_passage 6
pick_ports
start_svcsim --practice --practice-dir "$work/short" --practice-interval 2 --practice-offer 8 \
  --practice-out "$work/results"
start_display_and_sound
start_agent_and_join
waitfor 30 seen "call 1: voice started" || fail "call 1: the voice did not start"
# The program has answered and its voice session runs: RTP and RTCP bound.
waitfor 10 bash -c "[ \$(ls -l /proc/$agent/fd | grep -c socket) -gt 0 ]" || fail "no sockets"
waitfor 10 bash -c "grep -q ' 07 ' /proc/$agent/net/udp" || fail "no UDP socket of the call"
listing="$(sockets_of "$agent")"
echo "$listing" | sed 's/^/  open: /'
bad=""
rtp=""
while read -r proto addr; do
  case "$proto $addr" in
    "tcp 127.0.0.1:7599"|"tcp 127.0.0.1:3321") ;;
    "udp 0.0.0.0:"*)
      p="${addr#0.0.0.0:}"
      if [ $(( p % 2 )) = 0 ] && [ "$p" -ge 5000 ]; then rtp="$p"; else :; fi ;;
    *) bad+="$proto $addr; " ;;
  esac
done <<<"$listing"
[ -n "$rtp" ] || fail "no RTP socket during the call: $listing"
# Every UDP socket is the call's RTP port or its RTCP port.
while read -r proto addr; do
  [ "$proto" = udp ] || continue
  p="${addr#0.0.0.0:}"
  [ "$p" = "$rtp" ] || [ "$p" = $(( rtp + 1 )) ] || bad+="$proto $addr; "
done <<<"$listing"
grep -qx "tcp 127.0.0.1:7599" <<<"$listing" || fail "the console does not listen on 127.0.0.1:7599"
grep -qx "tcp 127.0.0.1:3321" <<<"$listing" || fail "the stenography port does not listen on 127.0.0.1:3321"
[ -z "$bad" ] || fail "listening beyond the README's table: $bad"

# Credentials never reach the simulator's trace.
grep -q 'RX LOGIN userId="\**" passwd="\**"' "$work/trace.log" || fail "LOGIN in the trace is not masked"
grep -q 'agent7\|secret1' "$work/trace.log" && fail "a credential in the simulator's trace"

# Private per-user files.
token="$XDG_RUNTIME_DIR/posConsole-7599.token"
[ "$(stat -c %a "$token")" = 600 ] || fail "token file mode $(stat -c %a "$token")"
logf="$XDG_STATE_HOME/quillon-agent/QuillonAgent.log"
[ "$(stat -c %a "$XDG_STATE_HOME/quillon-agent")" = 700 ] || fail "state folder not 0700"
[ "$(stat -c %a "$logf")" = 600 ] || fail "log file mode $(stat -c %a "$logf")"
grep -q "POS# CON: REMOTE CONSOLE WAIT(Port:7599)" "$logf" || fail "the log file lacks the program's lines"

# The console: no token, no command.
refusal="$(bash -c 'exec 3<>/dev/tcp/127.0.0.1/7599; printf "bye 520\0" >&3; timeout 10 cat <&3' 2>/dev/null || true)"
[ "$refusal" = "POS# CON: refused: no console token (poscon sends it; see poscon --help)" ] ||
  fail "no refusal line without the token: '$refusal'"
sleep 1   # a bye that ran would have ended the program within this second
alive || fail "bye 520 without the token ended the program"
# The shell commands are off without --console-shell.
printf 'pwd\n' | timeout 20 "$build/tools/poscon/poscon" -b -s 200 >"$work/poscon-pwd.out" 2>&1 || true
grep -q "POS# shell commands are off in this program" "$work/poscon-pwd.out" ||
  fail "pwd was not refused: $(cat "$work/poscon-pwd.out")"
printf 'bye 520\n' | timeout 20 "$build/tools/poscon/poscon" -b -s 200 >"$work/poscon.out" 2>&1 || true
waitfor 10 bash -c "! kill -0 $agent" || fail "bye 520 through poscon did not end the program"
[ ! -e "$token" ] || fail "the token file outlived the program"
echo "listening_sockets: console 127.0.0.1:7599, stenography 127.0.0.1:3321, RTP $rtp and RTCP $(( rtp + 1 )) on 0.0.0.0, nothing else; console refused without the token, bye through poscon"
echo "1 passed, 0 failed"
