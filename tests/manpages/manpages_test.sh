#!/usr/bin/env bash
# The manual pages: each renders with man(1) without a warning, has the
# sections a reader looks for, and names every option its program's --help
# lists (so the page and the program cannot drift apart unnoticed).
#   tests/manpages/manpages_test.sh <source folder> <build folder>
set -euo pipefail
src="$(cd "${1:?source folder}" && pwd)"
build="$(cd "${2:?build folder}" && pwd)"
pages="$src/packaging/man"
status=0
fail() { echo "manpages: FAILED: $*"; status=1; }

declare -A program=(
  [QuillonAgent]="$build/winapps/agent/QuillonAgent --help"
  [svcsim]="$build/tools/svcsim/svcsim --help"
  [stenosim]="$build/tools/stenosim/stenosim --help"
  [poscon]="$build/tools/poscon/poscon -h"
  [capxdump]="$build/tools/capxdump/capxdump --help"
)
for page in QuillonAgent svcsim stenosim poscon capxdump; do
  file="$pages/$page.1"
  [ -f "$file" ] || { fail "$file is missing"; continue; }
  # Rendered as a reader gets it; groff's and man's warnings go to stderr.
  warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$file" 2>&1 >"/tmp/manpage-$$-$page.txt" || echo "man failed")"
  [ -z "$warnings" ] || fail "$page: $warnings"
  text="$(cat "/tmp/manpage-$$-$page.txt")"; rm -f "/tmp/manpage-$$-$page.txt"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES ENVIRONMENT "EXIT STATUS" EXAMPLES "SEE ALSO"; do
    grep -q "^$section\$" <<<"$text" || fail "$page: no $section section"
  done
  # Every option of the program's own help is in the page.
  cmd=${program[$page]}
  exe=${cmd%% *}
  if [ ! -x "$exe" ]; then
    echo "manpages: $page not built, its options are not compared"
    continue
  fi
  help="$($cmd 2>&1)" || true
  plain="$(sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' "$file")"
  for opt in $(grep -oE '(^|[^[:alnum:]_-])--?[[:alpha:]][[:alnum:]-]*' <<<"$help" | sed -E 's/^[^-]*//' | sort -u); do
    grep -qE -- "(^|[^[:alnum:]-])$opt([^[:alnum:]-]|\$)" <<<"$plain" || fail "$page: the page does not list $opt"
  done
done
[ "$status" = 0 ] && echo "manpages: every page renders cleanly and lists its program's options"
exit "$status"
