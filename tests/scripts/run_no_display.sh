#!/usr/bin/env bash
# scripts/run.sh without a display says so at once: nothing is installed or
# built first (a fresh machine would otherwise build for many minutes before
# hearing it cannot run).
#   run_no_display.sh <repository>
set -euo pipefail
repo="${1:?repository folder}"
work="$(mktemp -d /tmp/qa-nodisplay.XXXXXX)"
trap 'rm -rf "$work"' EXIT
status=0
env -u DISPLAY -u WAYLAND_DISPLAY QUILLON_BUILD_DIR="$work/build" \
  bash "$repo/scripts/run.sh" >"$work/out" 2>"$work/err" </dev/null || status=$?
fail() { echo "run_no_display: FAILED: $*"; echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"; exit 1; }
[ "$status" -eq 1 ] || fail "exit status $status, not 1"
grep -q "^run: no display (DISPLAY or WAYLAND_DISPLAY)" "$work/err" || fail "no reason on standard error"
grep -q "bash scripts/run.sh --demo" "$work/err" || fail "the demo is not offered"
[ ! -e "$work/build" ] || fail "a build was started before the display was checked"
echo "run_no_display: no display reported before any build"
