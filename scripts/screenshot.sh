#!/usr/bin/env bash
# Makes docs/tarvelin.png: the running window after one conversion, so that every text of it
# shows. Runs the built tarvelin under an Xvfb of its own, in LOCALE (zh_CN.UTF-8 unless
# given), with the desktop's font at POINTS (Qt's default unless given).
#   screenshot.sh BUILD_DIR OUT.png [LOCALE [POINTS]]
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
APP_LOCALE=${3:-zh_CN.UTF-8}
points=${4:-}
export LC_ALL=C.UTF-8
source "$root/tests/e2e/x_session.sh"
trap 'stop_session; rm -rf "$WORK"' EXIT

# The window's texts in the locale's language.
case $APP_LOCALE in
  zh* | C | C.* | POSIX) open_title=打开对话框 save_title=文件保存对话框 saved=文件保存成功! ;;
  *) open_title=Open save_title="Save As" saved="File saved!" ;;
esac
qt_options=()
if [ -n "$points" ]; then
  # As a desktop's font setting reaches every widget.
  printf '* { font-size: %spt; }\n' "$points" >"$WORK/font.qss"
  qt_options=(-stylesheet "$WORK/font.qss")
fi

printf 'start:  mov ax, 4C00h   ; back to DOS\r\n        int 21h\r\n' >"$WORK/demo.asm"
start_session_xvfb
start_tarvelin "${qt_options[@]}"
# The window's title carries the project's version, as CMake configured this build.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
MAIN=$(await_window "TarvelinV$version")
xdotool key space
await_window "$open_title" >/dev/null
enter_path "$WORK/demo.asm"
await_window "$save_title" >/dev/null
enter_path "$WORK/demo-out.asm"
wait_until "the outcome of the save" status_reads "$saved"
# The focus back on the button, as at start: Status drops its selection and cursor.
xdotool mousemove --window "$MAIN" 200 10 key Tab
sleep 0.3  # the last repaint, before the picture is taken
probe grab "$MAIN" "$out" || fail "could not grab the window"
echo "screenshot: $out"
