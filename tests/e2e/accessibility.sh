#!/usr/bin/env bash
# tarvelin through AT-SPI, as a screen reader meets it, under an Xvfb and a session bus of
# the test's own, in the locales that choose its texts: English for en_US.UTF-8, the texts as
# written (Chinese) for zh_CN.UTF-8 and for C. Skips (77) where AT-SPI or pyatspi is missing.
#   accessibility.sh TARVELIN X_PROBE
set -uo pipefail

TARVELIN=$1 X_PROBE=$2
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tarvelin-a11y-XXXXXX")
export LC_ALL=C.UTF-8
source "$(dirname "$0")/x_session.sh"
finish() {
  local rc=$?
  stop_session
  ((rc == 0 || rc == 77)) || cat "$WORK/tarvelin.log" >&2 2>/dev/null
  rm -rf "$WORK"
}
trap finish EXIT
trap 'exit 1' TERM INT HUP

skip() {
  echo "SKIP: $*"
  exit 77
}
command -v dbus-daemon >/dev/null || skip "no dbus-daemon"
[ -x /usr/libexec/at-spi-bus-launcher ] || skip "no AT-SPI bus launcher (at-spi2-core)"
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "no pyatspi (python3-pyatspi)"
command -v gdbus >/dev/null || skip "no gdbus (libglib2.0-bin)"

start_session_xvfb
# A screen reader's first act: accessibility on, which the toolkits' bridges look at.
DBUS_SESSION_BUS_ADDRESS=$SESSION_BUS gdbus call --session --dest org.a11y.Bus \
  --object-path /org/a11y/bus --method org.freedesktop.DBus.Properties.Set \
  org.a11y.Status IsEnabled '<true>' >/dev/null || fail "cannot turn accessibility on"

has_locale() { locale -a 2>/dev/null | tr 'A-Z' 'a-z' | sed 's/-//g' | grep -qx "$1"; }
for case in "en_US.UTF-8 english en_us.utf8" "zh_CN.UTF-8 written zh_cn.utf8" "C written c"; do
  set -- $case
  if [ "$3" != c ] && ! has_locale "$3"; then
    echo "note: no locale $1 here (scripts/setup.sh makes it): not tried"
    continue
  fi
  echo "== under $1"
  APP_LOCALE=$1
  start_tarvelin
  DBUS_SESSION_BUS_ADDRESS=$SESSION_BUS DISPLAY=$DISPLAY timeout 150 \
    /usr/bin/python3 "$(dirname "$0")/accessibility.py" "$2" || fail "under $1"
  MAIN=$(find_window "TarvelinV1.0.0") || fail "no window"
  probe close "$MAIN" || fail "could not send WM_DELETE_WINDOW"
  wait_until "tarvelin to end" eval '! app_running'
  wait "$APP_PID"
  APP_PID=
done
echo PASS
