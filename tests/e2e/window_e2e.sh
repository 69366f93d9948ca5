#!/usr/bin/env bash
# The whole program as a person uses it: tarvelin under an Xvfb of this test's own, driven
# with real key presses and clicks through Qt's own dialogs and boxes.
#   window_e2e.sh TARVELIN X_PROBE EXPECTED_BYTES FIXTURE_DIR
# Checks the window at start, a cancelled open, a conversion to a new path, No and then Yes
# to the question before a file is replaced, a pipe with no reader as the output, the closing
# of the window, a file given on the command line, and that the user's configuration folder
# is as it was; a file handed in starts the save dialog in its own folder.
set -uo pipefail

TARVELIN=$1 X_PROBE=$2 EXPECTED_BYTES=$3 FIXTURES=$4
WORK=$(mktemp -d "${TMPDIR:-/tmp}/tarvelin-e2e-XXXXXX")
# The users' locale: the program reads and writes text in GBK.
APP_LOCALE=zh_CN.GBK
export LC_ALL=C.UTF-8  # for the tools here: titles and paths are UTF-8
source "$(dirname "$0")/x_session.sh"

finish() {
  local rc=$?
  stop_session
  if ((rc != 0)); then
    echo "--- tarvelin's output:" >&2
    cat "$WORK/tarvelin.log" >&2 2>/dev/null
  fi
  rm -rf "$WORK"
}
trap finish EXIT
trap 'exit 1' TERM INT HUP  # a timeout's signal cleans up too

step() { echo "== $*"; }

# A configuration folder as a user has it, with a file of Qt's dialog among others.
mkdir -p "$WORK/config/QtProject" "$WORK/config/other"
printf '[FileDialog]\nviewMode=List\n' >"$WORK/config/QtProject.conf"
printf 'keep=1\n' >"$WORK/config/other/app.conf"
snapshot() { (cd "$WORK/config" && find . -printf '%p %y %s %T@\n' | sort && find . -type f -exec md5sum {} + | sort); }
before=$(snapshot)

first=$FIXTURES/gbk_crlf.asm  # GBK, CR LF
second=$FIXTURES/utf8_lf.asm  # UTF-8 with LF, to a GBK reader undecodable in part
for f in "$first" "$second"; do [ -f "$f" ] || fail "no fixture $f"; done
out_dir=$WORK/输出
mkdir -p "$out_dir"
out=$out_dir/结果.asm
"$EXPECTED_BYTES" "$first" "$WORK/expected1" || fail "expected_bytes"
"$EXPECTED_BYTES" "$second" "$WORK/expected2" || fail "expected_bytes"
cmp -s "$WORK/expected1" "$WORK/expected2" && fail "the two inputs must convert differently"

start_session_xvfb
start_tarvelin

step "the window at start"
MAIN=$(await_window "TarvelinV1.0.0")
xprop -id "$MAIN" WM_NAME | grep -qx 'WM_NAME(STRING) = "TarvelinV1.0.0"' ||
  fail "WM_NAME: $(xprop -id "$MAIN" WM_NAME)"
geometry=$(xwininfo -id "$MAIN")
grep -q 'Width: 304$' <<<"$geometry" && grep -q 'Height: 192$' <<<"$geometry" ||
  fail "window size: $geometry"
# The window hands the desktop the icon at every size, so that it need scale none.
icons=$(xprop -len 1000000 -id "$MAIN" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' || true)
for size in 16 20 22 24 32 48 64 96 128 256; do
  grep -qx "Icon ($size x $size)" <<<"$icons" || fail "no ${size}x$size window icon: $icons"
done

step "cancel the open dialog"
# The focus is on CHOSEFILE: the space bar presses it.
xdotool key space
OPEN=$(await_window "打开对话框")
xdotool key Escape
wait_until "the open dialog to close" window_gone "$OPEN"
wait_until "the outcome of the cancelled open" status_reads "文件取消打开!"

step "convert to a new path, the window made larger first"
xdotool windowsize "$MAIN" 640 480
wait_until "the larger window" sh -c "xwininfo -id $MAIN | grep -q 'Width: 640\$'"
# The button stays where it was drawn.
xdotool mousemove --window "$MAIN" 68 56 click 1
OPEN=$(await_window "打开对话框")
enter_path "$first"
SAVE=$(await_window "文件保存对话框")
wait_until "the open dialog to close" window_gone "$OPEN"
enter_path "$out"
wait_until "the save dialog to close" window_gone "$SAVE"
wait_until "the outcome of the save" status_reads "文件保存成功!"
cmp "$WORK/expected1" "$out" || fail "the converted file differs from the expected bytes"

step "No, then Yes to replacing the file"
xdotool mousemove --window "$MAIN" 68 56 click 1
OPEN=$(await_window "打开对话框")
enter_path "$second"
SAVE=$(await_window "文件保存对话框")
# The save dialog starts at the path chosen last.
wait_until "the last name in the save dialog" field_reads "结果.asm"
xdotool key Return
BOX=$(await_window "警告")
xdotool key n
wait_until "the question to close" window_gone "$BOX"
SAVE=$(await_window "文件保存对话框")
cmp -s "$WORK/expected1" "$out" || fail "No changed the file"
wait_until "the declined name in the save dialog" field_reads "结果.asm"
xdotool key Return
BOX=$(await_window "警告")
xdotool key Return  # Yes is the default button
wait_until "the question to close" window_gone "$BOX"
wait_until "the outcome of the replacing save" status_reads "文件保存成功!"
cmp "$WORK/expected2" "$out" || fail "the replaced file differs from the expected bytes"
[ "$(ls -A "$out_dir")" = "结果.asm" ] || fail "stray files: $(ls -A "$out_dir")"

step "a pipe with no reader chosen in the save dialog"
# Opened without blocking, the pipe fails at once: the save ends with its failure word and
# the window goes on answering.
fifo=$WORK/管道.asm
mkfifo "$fifo"
xdotool mousemove --window "$MAIN" 68 56 click 1
OPEN=$(await_window "打开对话框")
enter_path "$first"
SAVE=$(await_window "文件保存对话框")
enter_path "$fifo"
wait_until "the save dialog to close" window_gone "$SAVE"
wait_until "the outcome of the save to a pipe" status_reads "文件取消打开!"
xdotool mousemove --window "$MAIN" 68 56 click 1
OPEN=$(await_window "打开对话框")
xdotool key Escape
wait_until "the open dialog to close" window_gone "$OPEN"
[ -p "$fifo" ] || fail "the pipe was replaced"
[ "$(ls -A "$out_dir")" = "结果.asm" ] || fail "stray files: $(ls -A "$out_dir")"

step "close the window"
probe close "$MAIN" || fail "could not send WM_DELETE_WINDOW"
wait_until "tarvelin to end" eval '! app_running'
wait "$APP_PID"
rc=$?
APP_PID=
((rc == 0)) || fail "tarvelin ended with status $rc"

step "tarvelin FILE: converted at start, the save dialog beside the file"
# As a file manager starts it: from a working folder of its own, with a file elsewhere. A
# bare name typed into the save dialog lands in the folder that the dialog starts in.
source_dir=$WORK/源文件
mkdir -p "$source_dir" "$WORK/launcher"
cp "$first" "$source_dir/来源.asm"
cd "$WORK/launcher" || fail "no launcher folder"
start_tarvelin "$source_dir/来源.asm"
cd - >/dev/null || fail "cannot go back"
# The window shows, and then the save dialog over it takes the keyboard: no open dialog.
wait_until "the window" window_shown "TarvelinV1.0.0"
MAIN=$(find_window "TarvelinV1.0.0")
SAVE=$(await_window "文件保存对话框")
window_shown "打开对话框" && fail "an open dialog showed for the file on the command line"
enter_path "命令行.asm"
wait_until "the save dialog to close" window_gone "$SAVE"
wait_until "the outcome of the save" status_reads "文件保存成功!"
from_command_line=$source_dir/命令行.asm
[ -z "$(ls -A "$WORK/launcher")" ] || fail "saved in the launcher's folder: $(ls -A "$WORK/launcher")"
cmp "$WORK/expected1" "$from_command_line" ||
  fail "the file from the command line converted differently, or went elsewhere"
probe close "$MAIN" || fail "could not send WM_DELETE_WINDOW"
wait_until "tarvelin to end" eval '! app_running'
wait "$APP_PID"
rc=$?
APP_PID=
((rc == 0)) || fail "tarvelin FILE ended with status $rc"

step "nothing written but the chosen files"
after=$(snapshot)
[ "$before" = "$after" ] || fail "the configuration folder changed:
$(diff <(echo "$before") <(echo "$after"))"
stray=$(find "$WORK/home" "$WORK/runtime" -mindepth 1 2>/dev/null)
[ -z "$stray" ] || fail "files written by tarvelin: $stray"
echo "PASS"
