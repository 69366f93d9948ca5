# The one start-up of an X server for every drive: sourced by tests/e2e/x_session.sh,
# tests/win32/drive_helpers.sh and tests/win32/with-xvfb.sh.
#
#   start_xvfb DIR   starts Xvfb on a free display (-displayfd), its log and display number
#                    in DIR; sets XVFB_PID and points DISPLAY at it. -noreset keeps the
#                    server as it is when its last client goes.
XVFB_PID=
start_xvfb() {
  Xvfb -displayfd 9 -noreset -nolisten tcp -screen 0 1024x768x24 \
    9>"$1/display" >"$1/xvfb.log" 2>&1 &
  XVFB_PID=$!
  local _
  for _ in $(seq 100); do [ -s "$1/display" ] && break; sleep 0.1; done
  [ -s "$1/display" ] || { echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$(head -n 1 "$1/display")"
}
