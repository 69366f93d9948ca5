# Driving tarvelin under an Xvfb of our own, as a person would: sourced by window_e2e.sh and
# by scripts/screenshot.sh. No window manager runs: Qt places every window at the top left and
# gives its dialogs and boxes the focus itself. Every wait polls with a deadline.
#
# Needs WORK (a fresh folder of the caller's), TARVELIN and X_PROBE (the programs).

X_TIMEOUT=${X_TIMEOUT:-30}  # seconds that any one wait may take

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# wait_until WHAT COMMAND...: runs COMMAND every 50 ms until it succeeds.
wait_until() {
  local what=$1 end=$((SECONDS + X_TIMEOUT))
  shift
  until "$@"; do
    ((SECONDS < end)) || fail "timed out waiting for $what"
    sleep 0.05
  done
}

APP_PID=
BUS_PID=
stop_session() {
  if [ -n "$APP_PID" ] && kill -0 "$APP_PID" 2>/dev/null; then kill "$APP_PID" 2>/dev/null; fi
  if [ -n "$BUS_PID" ]; then
    kill "$BUS_PID" 2>/dev/null
    wait "$BUS_PID" 2>/dev/null
  fi
  if [ -n "$XVFB_PID" ]; then
    kill "$XVFB_PID" 2>/dev/null
    wait "$XVFB_PID" 2>/dev/null
  fi
  return 0
}

# A session bus of the drive's own, as a desktop session has one: without it, a D-Bus
# library that can launch a bus itself (dbus-x11) does so and writes into the program's home
# and runtime folders. What the bus starts for its clients (the accessibility bus) works in
# folders of the bus's own. Where dbus-daemon is missing, the address leads nowhere.
SESSION_BUS=
start_session_bus() {
  SESSION_BUS="unix:path=$WORK/session-bus"
  command -v dbus-daemon >/dev/null || return 0
  mkdir -p "$WORK/bus-home" "$WORK/bus-runtime"
  chmod 700 "$WORK/bus-runtime"
  env -i PATH="$PATH" HOME="$WORK/bus-home" XDG_RUNTIME_DIR="$WORK/bus-runtime" \
    dbus-daemon --session --nofork --nopidfile --address="$SESSION_BUS" \
    </dev/null >"$WORK/bus.log" 2>&1 &
  BUS_PID=$!
  wait_until "the session bus" test -S "$WORK/session-bus"
}

# The X server, started as every drive starts it, and the session bus.
source "$(dirname "${BASH_SOURCE[0]}")/../xvfb.sh"
start_session_xvfb() {
  start_xvfb "$WORK" || fail "Xvfb did not start"
  start_session_bus
}

# start_tarvelin [ARG...]: starts tarvelin with ARGs in a clean environment of its own: home,
# configuration and runtime folders under WORK, the locale APP_LOCALE, the X display and the
# session bus.
start_tarvelin() {
  mkdir -p "$WORK/home" "$WORK/config" "$WORK/runtime"
  chmod 700 "$WORK/runtime"
  env -i PATH="$PATH" DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb \
    DBUS_SESSION_BUS_ADDRESS="$SESSION_BUS" HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" XDG_RUNTIME_DIR="$WORK/runtime" \
    LANG="$APP_LOCALE" LC_ALL="$APP_LOCALE" \
    "$TARVELIN" "$@" >>"$WORK/tarvelin.log" 2>&1 &
  APP_PID=$!
}

# x_probe runs as a client of its own, away from tarvelin's folders.
probe() {
  mkdir -p "$WORK/probe-runtime"
  chmod 700 "$WORK/probe-runtime"
  env -i PATH="$PATH" DISPLAY="$DISPLAY" DBUS_SESSION_BUS_ADDRESS="$SESSION_BUS" \
    HOME="$WORK/probe-home" \
    XDG_RUNTIME_DIR="$WORK/probe-runtime" LC_ALL=C.UTF-8 "$X_PROBE" "$@" 2>>"$WORK/probe.log"
}

title_of() {
  xprop -id "$1" -notype _NET_WM_NAME 2>/dev/null | sed -n 's/^_NET_WM_NAME = "\(.*\)"$/\1/p'
}

# The visible windows of tarvelin's process. A box without a title of its own would have
# none to search by, so windows are found by the process, then told apart by their titles.
app_windows() {
  xdotool search --onlyvisible --pid "$APP_PID" 2>/dev/null
}

# find_window TITLE: prints the visible window of tarvelin with exactly this title.
find_window() {
  local w
  for w in $(app_windows); do
    if [ "$(title_of "$w")" = "$1" ]; then
      echo "$w"
      return 0
    fi
  done
  return 1
}

window_shown() { find_window "$1" >/dev/null; }
window_gone() { ! xwininfo -id "$1" 2>/dev/null | grep -q IsViewable; }
has_focus() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; }
app_running() { kill -0 "$APP_PID" 2>/dev/null; }

# await_window TITLE: waits until a window of that title shows and holds the keyboard focus,
# and prints it.
await_window() {
  wait_until "the window \"$1\"" window_shown "$1"
  local w
  w=$(find_window "$1")
  wait_until "the focus on \"$1\"" has_focus "$w"
  echo "$w"
}

# type_text TEXT: types into the focused window. Chinese characters go slowly: typed fast,
# some of them are lost on the way.
type_text() {
  local text=$1 run= i c slow=0 now
  for ((i = 0; i < ${#text}; i++)); do
    c=${text:i:1}
    now=0
    (($(printf '%d' "'$c") >= 128)) && now=1
    if ((now != slow)) && [ -n "$run" ]; then
      xdotool type --delay $((slow ? 150 : 12)) -- "$run"
      run=
    fi
    slow=$now
    run+=$c
  done
  [ -z "$run" ] || xdotool type --delay $((slow ? 150 : 12)) -- "$run"
}

# The text of the focused line edit, through the clipboard (select all, copy).
field_text() {
  probe clear
  xdotool key ctrl+a ctrl+c
  probe clipboard
}
field_reads() { [ "$(field_text)" = "$1" ]; }

# enter_path PATH: types PATH into the file name box of the focused file dialog, replacing
# what stood there, and presses Enter once the box holds exactly that. The box's completer
# can put a folder in place of what was typed; a blank typed and erased at the end makes it
# follow the whole text again, and reading it back catches the rest.
enter_path() {
  local attempt end
  for attempt in 1 2 3; do
    xdotool key ctrl+a
    type_text "$1"
    xdotool key space BackSpace
    end=$((SECONDS + 3))
    while ((SECONDS < end)); do
      if field_reads "$1"; then
        xdotool key Return
        return 0
      fi
      sleep 0.1
    done
    echo "note: the file name box read \"$(field_text)\"; typing again" >&2
  done
  fail "could not type $1 into the file dialog"
}

# status_reads TEXT: clicks into Status (left part of its box, where text stands) and reads it.
# At a larger font the window keeps the design's shape, grown: the box stands at (150, 150) of
# 304 x 192 grown alike. A window of another shape was resized by hand, which moves nothing.
status_reads() {
  local size w h x=150 y=150
  size=$(xdotool getwindowgeometry "$MAIN" | sed -n 's/^ *Geometry: //p')
  w=${size%x*} h=${size#*x}
  if ((w > 304 && h > 0)) && ((w * 192 * 100 / (h * 304) >= 98 && w * 192 * 100 / (h * 304) <= 102)); then
    x=$((150 * w / 304)) y=$((150 * w / 304))
  fi
  xdotool mousemove --window "$MAIN" "$x" "$y" click 1
  field_reads "$1"
}
