#!/usr/bin/env bash
# Finds pipelines whose last reader can stop before the writer has finished
# (head, grep -q/-m/-l, sed ...q, awk ... exit). The writer then dies of
# SIGPIPE, and under "set -o pipefail" the whole pipeline counts as failed
# although the reader found what it looked for. Scripts that are sourced
# inherit pipefail from their caller, so every shell script is checked.
#   pipes_check.sh <repository>      exit 1 and one line per finding
#   pipes_check.sh --self-test       checks the patterns on the lines in fixtures/
set -euo pipefail

# One extended regular expression per kind of early reader, after a pipe.
pattern='\|[[:space:]]*(head([[:space:]]|$)|grep[[:space:]]+([^|]*[[:space:]])?-[a-zA-Z]*[qlmL]|grep[[:space:]]+([^|]*[[:space:]])?--(quiet|silent|max-count|files-with)|sed[[:space:]][^|]*[;{/0-9[:space:]]q([[:space:]}'"'"'";]|$)|awk[[:space:]][^|]*exit)'

scan() {  # scan FILE...: prints file:line: text for each early reader
  local f
  for f in "$@"; do
    # Comment lines do not run.
    grep -nE "$pattern" "$f" | grep -vE '^[0-9]+:[[:space:]]*#' | sed "s|^|$f:|" || true
  done
}

if [ "${1:-}" = "--self-test" ]; then
  fixtures="$(cd "$(dirname "$0")" && pwd)/fixtures"
  expected="$(wc -l <"$fixtures/early_readers.txt")"
  found="$(scan "$fixtures/early_readers.txt" | wc -l)"
  [ "$found" -eq "$expected" ] || { echo "self-test: $found of $expected early readers found"; scan "$fixtures/early_readers.txt"; exit 1; }
  found="$(scan "$fixtures/safe_readers.txt")"
  [ -z "$found" ] || { echo "self-test: safe lines flagged:"; echo "$found"; exit 1; }
  echo "pipes_check: self-test passed"
  exit 0
fi

repo="${1:?repository folder}"
cd "$repo"
mapfile -t files < <(
  { find scripts tests tools packaging .ci -type f \( -name '*.sh' -o -name 'run' \) 2>/dev/null
    grep -rlE '^#!.*(ba)?sh' scripts tests tools packaging .ci 2>/dev/null || true; } | sort -u)
[ "${#files[@]}" -gt 0 ] || { echo "pipes_check: no scripts found under $repo"; exit 1; }
findings="$(scan "${files[@]}")"
if [ -n "$findings" ]; then
  echo "pipes_check: pipelines whose reader can stop early (SIGPIPE under pipefail):"
  echo "$findings"
  exit 1
fi
echo "pipes_check: ${#files[@]} scripts, no early readers in pipelines"
