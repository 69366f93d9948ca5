#!/usr/bin/env bash
# A program's manual page documents every option that its --help lists, each as an entry of
# its OPTIONS section, and has the sections that a reader looks for.
#   man_page.sh PROGRAM PAGE
set -euo pipefail
program=$1 page=$2
fail() { echo "FAIL: $page: $*" >&2; exit 1; }
command -v man >/dev/null || { echo "SKIP: no man (Debian's man-db) to render the page"; exit 0; }

# No warning where the page is rendered in UTF-8 (its Chinese texts); then the page as a
# reader sees it, in ASCII, one paragraph a line.
said=$(LC_ALL=C.UTF-8 MANWIDTH=1000 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man: $said"
[ -z "$said" ] || fail "man warns: $said"
text=$(LC_ALL=C MANWIDTH=1000 man -l "$page" 2>/dev/null)
section() { sed -n "/^$1\$/,/^[A-Z]/p" <<<"$text" | sed '1d;$d'; }
for name in NAME SYNOPSIS DESCRIPTION OPTIONS 'EXIT STATUS' EXAMPLES; do
  [ -n "$(section "$name")" ] || fail "no $name section"
done
# The entries of OPTIONS: the lines that start, indented once, with an option.
entries=$(section OPTIONS | grep -E '^ {7}-' || true)

# The options of --help: every -x or --long word on its indented option lines.
help=$("$program" --help)
options=$(grep -E '^ +-' <<<"$help" | grep -oE '(^|[ ,])--?[A-Za-z][A-Za-z0-9-]*' |
  tr -d ' ,' | sort -u)
[ -n "$options" ] || fail "--help lists no option"
for option in $options; do
  grep -qE -- "(^|[ ,])$option([ ,=]|$)" <<<"$entries" ||
    fail "$option, which --help lists, is no entry of OPTIONS"
done
# And the other way: the page documents no option that the program does not have.
for option in $(grep -oE '(^|[ ,])--?[A-Za-z][A-Za-z0-9-]*' <<<"$entries" | tr -d ' ,' | sort -u); do
  grep -qxF -- "$option" <<<"$options" || fail "OPTIONS has $option, which --help does not list"
done
# The page is of the version that the program says it is.
version=$("$program" --version | grep -oE '[0-9]+(\.[0-9]+)+' | head -n 1)
grep -q "Tarvelin $version" <<<"$text" || fail "not the page of version $version"
# Every exit status that the program names is explained.
for status in 0 1 2; do
  section 'EXIT STATUS' | grep -qE "^ {7}$status\b" || fail "exit status $status not explained"
done
echo PASS
