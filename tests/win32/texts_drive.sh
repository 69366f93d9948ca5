#!/usr/bin/env bash
# tarvelin.exe's own texts by the user's language, the program started as a user starts it:
# as written (Chinese) under zh_CN.UTF-8, English under en_US.UTF-8 and under C, which Wine
# gives an English (United States) user interface, as Windows has no C locale.
#   texts_drive.sh WINE_RUN PREFIX TARVELIN_EXE STATUS_TEXT_EXE
set -uo pipefail
wine_run=$1 prefix=$2 exe=$3 status_text=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/tarvelin-texts-XXXXXX")
source "$(dirname "$0")/../xvfb.sh"
finish() {
  "$wine_run" "$prefix" --stop
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 1' TERM INT HUP
fail() { echo "FAIL: $*" >&2; exit 1; }
start_xvfb "$work" || fail "Xvfb did not start"

for case in "zh_CN.UTF-8:选择文件" "en_US.UTF-8:Choose File" "C:Choose File"; do
  locale=${case%%:*} want=${case#*:}
  echo "== under $locale"
  export TARVELIN_WINE_LOCALE=$locale
  "$wine_run" "$prefix" "$exe" >/dev/null 2>&1 &
  got=
  for _ in $(seq 300); do
    got=$("$wine_run" "$prefix" "$status_text" button 2>/dev/null | tr -d '\r') && break
    sleep 0.1
  done
  [ "$got" = "$want" ] || fail "under $locale the button reads '$got', not '$want'"
  "$wine_run" "$prefix" "$status_text" close || fail "could not close the window"
  "$wine_run" "$prefix" --wait
done
echo PASS
