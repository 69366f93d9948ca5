#!/usr/bin/env bash
# What the drives of tarvelin.exe under Wine share: finding windows in the X server, keys to
# them, typing a path into a common dialog, waiting for a file's bytes and for the status box.
# The drive sets wine_run, prefix and status_text, sources this, and calls begin_drive.

source "$(dirname "${BASH_SOURCE[0]}")/../xvfb.sh"

# A temporary folder (work) and an X server on a free display, both gone at the end, with the
# program that the drive started (app_pid), also on a timeout's signal.
begin_drive() {
  work=$(mktemp -d "/tmp/tarvelin-$1-XXXXXX")
  app_pid=
  trap drive_cleanup EXIT
  trap 'exit 1' TERM INT HUP
  start_xvfb "$work" || fail "Xvfb did not start"
}
drive_cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
  rm -rf "$work"
}

fail() {
  echo "drive: $*" >&2
  for id in $(xdotool search --onlyvisible --name . 2>/dev/null); do
    echo "drive: visible window $id '$(xdotool getwindowname "$id" 2>/dev/null)'" >&2
  done
  # What the screen showed, where someone asked for it.
  if [ -n "${TARVELIN_DRIVE_SHOT:-}" ] && command -v import >/dev/null; then
    import -window root "$TARVELIN_DRIVE_SHOT" 2>/dev/null || true
  fi
  exit 1
}

# The Windows paths of the files: Wine's drive Z: is the Linux root.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# Waits for a visible window with exactly this name; prints its id.
wait_window() {
  local name=$1 seconds=${2:-30} id
  for _ in $(seq $((seconds * 5))); do
    id=$(xdotool search --onlyvisible --name "^$name\$" 2>/dev/null | head -n1 || true)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.2
  done
  fail "no window '$name' within ${seconds}s"
}

# Waits until the window is gone. A common dialog takes a while to return after it closes,
# and the program answers nothing meanwhile: that is waited for, not taken for a fault.
wait_gone() {
  local id=$1 seconds=${2:-20}
  for _ in $(seq $((seconds * 5))); do
    # Wine may keep a closed window's X window, unmapped.
    xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' || return 0
    sleep 0.2
  done
  fail "window $id still there after ${seconds}s"
}

# No window with this name comes up within the time.
no_window() {
  local name=$1 seconds=$2
  for _ in $(seq $((seconds * 5))); do
    if xdotool search --onlyvisible --name "^$name\$" >/dev/null 2>&1; then
      fail "unexpected window '$name'"
    fi
    sleep 0.2
  done
}

# Keys to a window: the pointer over it first. The dialog shows its title before it takes
# keys, so it is given a moment; characters are typed apart, since Chinese ones typed
# faster than about 30 ms apart can be lost.
keys_to() {
  local id=$1
  shift
  local WIDTH HEIGHT X Y SCREEN WINDOW
  eval "$(xdotool getwindowgeometry --shell "$id")"
  xdotool mousemove --window "$id" $((WIDTH / 2)) $((HEIGHT / 2))
  sleep 1
  if [ "$(type -t "$1")" = function ]; then "$@"; else xdotool "$@"; fi
}

# Keys to a window until it goes: a window that has not taken them yet gets them again.
keys_until_gone() {
  local id=$1
  shift
  for _ in 1 2 3; do
    keys_to "$id" "$@"
    for _ in $(seq 40); do
      xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' || return 0
      sleep 0.2
    done
    echo "drive: window $id did not take the keys; again" >&2
  done
  wait_gone "$id"
}

# Types a path into a file dialog's name field, replacing what stands there, and accepts it.
type_path() {
  xdotool key --delay 50 End shift+Home BackSpace
  xdotool type --delay 60 "$1"
  xdotool key Return
}
choose() {
  keys_until_gone "$1" type_path "$2"
}

wait_content() {
  local file=$1 want=$2
  for _ in $(seq 100); do
    if [ -f "$file" ] && cmp -s "$file" "$want"; then return 0; fi
    sleep 0.2
  done
  fail "$(basename "$file") does not hold the expected bytes"
}

# The status box reads this, within a few seconds.
status_is() {
  local want=$1 got=
  for _ in $(seq 20); do
    got=$("$wine_run" "$prefix" "$status_text" 2>/dev/null | tr -d '\r') || true
    [ "$got" = "$want" ] && return 0
    sleep 0.3
  done
  fail "the status reads '$got', not '$want'"
}


# PROGRAM FILE, as Explorer's "Open with" starts it, converts FILE at once: no open dialog, the
# save dialog first; the copy goes to OUT and holds the bytes of WANT. Then the window is
# closed, and the program ends with it.
convert_handed_in() {
  local program=$1 file=$2 out=$3 want=$4 dialog
  "$wine_run" "$prefix" "$program" "$file" >>"$work/app.log" 2>&1 &
  app_pid=$!
  main=$(wait_window TarvelinV1.0.0 60)
  dialog=$(wait_window 文件保存对话框)
  xdotool search --onlyvisible --name '^打开对话框$' >/dev/null 2>&1 && fail "the open dialog showed"
  choose "$dialog" "$(winpath "$out")"
  wait_content "$out" "$want"
  status_is 文件保存成功!
  keys_to "$main" key alt+F4
  for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.2; done
  kill -0 "$app_pid" 2>/dev/null && fail "the program did not end with its window"
  app_pid=
}
