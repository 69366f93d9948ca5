#!/usr/bin/env bash
# Makes docs/tarvelin.png: the running window after one conversion, so that every text of it
# shows. Runs the built tarvelin under an Xvfb of its own.
#   screenshot.sh BUILD_DIR OUT.png
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
out=$2
TARVELIN=$build/app/tarvelin
X_PROBE=$build/tests/gui/x_probe
for p in "$TARVELIN" "$X_PROBE"; do
  [ -x "$p" ] || { echo "screenshot: $p is missing; build first" >&2; exit 1; }
done
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tarvelin-shot-XXXXXX")
APP_LOCALE=zh_CN.UTF-8
export LC_ALL=C.UTF-8
source "$root/tests/e2e/x_session.sh"
trap 'stop_session; rm -rf "$WORK"' EXIT

printf 'start:  mov ax, 4C00h   ; back to DOS\r\n        int 21h\r\n' >"$WORK/demo.asm"
start_session_xvfb
start_tarvelin
# The window's title carries the project's version, as CMake configured this build.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
MAIN=$(await_window "TarvelinV$version")
xdotool key space
await_window "打开对话框" >/dev/null
enter_path "$WORK/demo.asm"
await_window "文件保存对话框" >/dev/null
enter_path "$WORK/demo-out.asm"
wait_until "the outcome of the save" status_reads "文件保存成功!"
# The focus back on the button, as at start: Status drops its selection and cursor.
xdotool mousemove --window "$MAIN" 200 10 key Tab
sleep 0.3  # the last repaint, before the picture is taken
probe grab "$MAIN" "$out" || fail "could not grab the window"
echo "screenshot: $out"
