#!/usr/bin/env bash
# tarvelin in an X session that has no session bus (startx, ssh -X), where a D-Bus library
# could start one of its own (dbus-x11's autolaunch): the window shows and its open dialog
# too, with Qt's own dialogs and, where installed, with GTK's through Qt's GTK theme; and
# afterwards the home folder is as empty as it was and no process of the run is left.
#   no_session_bus.sh TARVELIN X_PROBE
set -uo pipefail

TARVELIN=$1 X_PROBE=$2
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tarvelin-nobus-XXXXXX")
export LC_ALL=C.UTF-8
source "$(dirname "$0")/x_session.sh"
leftovers() { grep -lzx "HOME=$1" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3; }
finish() {
  local rc=$? pid
  stop_session
  for pid in $(leftovers "$WORK/home-gtk3") $(leftovers "$WORK/home-qt"); do kill "$pid"; done
  ((rc == 0)) || cat "$WORK"/tarvelin-*.log >&2 2>/dev/null
  rm -rf "$WORK"
}
trap finish EXIT
trap 'exit 1' TERM INT HUP

command -v dbus-launch >/dev/null ||
  echo "note: dbus-x11 is not installed: no library here could start a bus anyway"
start_xvfb "$WORK" || fail "Xvfb did not start"
themes=(qt)
plugin=$(qtpaths6 --plugin-dir 2>/dev/null || qtpaths --plugin-dir 2>/dev/null)
if [ -f "$plugin/platformthemes/libqgtk3.so" ]; then
  themes+=(gtk3)
else
  echo "note: no GTK platform theme in '$plugin': only Qt's own dialogs are tried"
fi

for theme in "${themes[@]}"; do
  echo "== with the ${theme} dialogs"
  home=$WORK/home-$theme runtime=$WORK/runtime-$theme
  mkdir -p "$home" "$runtime"
  chmod 700 "$runtime"
  env -i PATH="$PATH" DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb HOME="$home" \
    XDG_RUNTIME_DIR="$runtime" LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8 \
    QT_QPA_PLATFORMTHEME="$([ "$theme" = gtk3 ] && echo gtk3)" \
    "$TARVELIN" >"$WORK/tarvelin-$theme.log" 2>&1 &
  APP_PID=$!
  MAIN=$(await_window "TarvelinV1.0.0")
  xdotool key space
  OPEN=$(await_window "打开对话框")
  xdotool key Escape
  wait_until "the open dialog to close" window_gone "$OPEN"
  probe close "$MAIN" || fail "could not send WM_DELETE_WINDOW"
  wait_until "tarvelin to end" eval '! app_running'
  wait "$APP_PID"
  rc=$?
  APP_PID=
  ((rc == 0)) || fail "tarvelin ended with status $rc"
  # GTK's chooser makes the folders of its bookmarks and of the desktop's recent files,
  # empty, as it does for every program; nothing else may be there.
  written=$(find "$home" -mindepth 1 | sed "s|^$home/||" |
    grep -vx -e .config -e .config/gtk-3.0 -e .local -e .local/share || true)
  [ "$theme" = qt ] && written=$(find "$home" -mindepth 1)
  [ -z "$written" ] || fail "written into the home folder: $written"
  left=$(leftovers "$home")
  [ -z "$left" ] || fail "left running: $(ps -o pid=,args= -p "${left//$'\n'/,}")"
done
echo PASS
