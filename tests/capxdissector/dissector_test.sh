#!/usr/bin/env bash
# The generated Wireshark dissector against capxdump: a session between a
# desk-side client and svcsim (with a link key) is captured on loopback by
# tshark, then the dissector's view of every frame is compared with
# capxdump's decoding of the same bytes.
#   tests/capxdissector/dissector_test.sh <build folder>
# Run it in a network namespace of its own (it captures on lo).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?build folder}" && pwd)"
lua="$build/apps/capxcoder/quillon-agent.lua"
capxdump="$build/tools/capxdump/capxdump"
svcsim="$build/tools/svcsim/svcsim"
command -v tshark >/dev/null || { echo "dissector: tshark is not installed (scripts/setup.sh)"; exit 1; }
[ -f "$lua" ] || { echo "dissector: $lua was not generated"; exit 1; }
work="$(mktemp -d /tmp/capxdissector.XXXXXX)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
fail() { echo "dissector: FAILED: $*"; echo "dissector: files in $work"; exit 1; }
waitfor() {  # waitfor SECONDS COMMAND...
  local limit=$(( $1 * 10 )); shift
  for _ in $(seq 1 "$limit"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}
# An installed package puts a copy among tshark's global plugins, which
# tshark always loads (as root it ignores WIRESHARK_PLUGIN_DIR); loading the
# built one beside it fails ("there cannot be two protocols with the same
# description"). The same bytes are tested through the installed copy; a
# different installed copy is reported, since it is not what was built here.
lua_args=(-X "lua_script:$lua")
for installed in /usr/lib/*/wireshark/plugins/quillon-agent.lua /usr/lib/wireshark/plugins/quillon-agent.lua; do
  [ -f "$installed" ] || continue
  cmp -s "$installed" "$lua" ||
    fail "an installed dissector ($installed) differs from the one built here and tshark would load both: remove the package or install this build"
  lua_args=()
done
port=33215 key=7

# Capture; every packet tshark prints has been written to the file.
tshark -i lo -f "tcp port $port" -w "$work/session.pcapng" -P -l >"$work/live.txt" 2>"$work/tshark.log" &
pids+=($!); tshark_pid=$!
waitfor 20 grep -q "Capturing on" "$work/tshark.log" || fail "tshark did not start capturing"

"$svcsim" -p "$port" --key "$key" --ka-period 300 --script "$here/script.txt" --trace "$work/svcsim.trace" \
  2>"$work/svcsim.log" &
pids+=($!); svcsim_pid=$!
waitfor 10 grep -q "listening on" "$work/svcsim.log" || fail "svcsim did not start"
python3 "$here/session_client.py" "$capxdump" "$port" "$key" || fail "the session did not complete"
kill "$svcsim_pid"; wait "$svcsim_pid" 2>/dev/null || true
# Both ends have closed: wait for the two FIN segments, then stop capturing.
waitfor 10 bash -c "[ \$(grep -c FIN '$work/live.txt') -ge 2 ]" || fail "the capture did not see the link close"
kill -INT "$tshark_pid"; wait "$tshark_pid" 2>/dev/null || true

tshark -r "$work/session.pcapng" ${lua_args[@]+"${lua_args[@]}"} -T pdml >"$work/session.pdml" 2>"$work/pdml.log" ||
  fail "tshark could not read the capture with the dissector: $(head -3 "$work/pdml.log")"
grep -qi "lua.*error\|error.*lua" "$work/pdml.log" && fail "the dissector failed to load: $(head -3 "$work/pdml.log")"
tshark -r "$work/session.pcapng" -q -z follow,tcp,raw,0 >"$work/follow.txt" 2>/dev/null || fail "tshark follow failed"
python3 "$here/compare.py" "$work/session.pdml" "$work/follow.txt" "$capxdump" "$key" "$port" || fail "see above"
rm -rf "$work"
echo "dissector: every frame agrees with capxdump"
