#!/usr/bin/env bash
# Drives tarvelin.exe under Wine as a person would, through the real common dialogs, in an X
# server of its own and the users' code page 936:
#   1. convert a GBK file to a new path: the bytes are the rule's;
#   2. cancel the open dialog: no save dialog follows, nothing is written (the button pressed
#      by keyboard this time, and in 3 and 4);
#   3. convert a GBK file with Chinese in front of a semicolon over that output: No to the
#      question leaves the file and brings the dialog back, Yes replaces it;
#   4. device names: COM1 as the input gives the missing-file box and the dialog again, nul.asm
#      as the output is refused without the question; nothing blocks;
#   5. close the window: the program ends with status 0;
#   6. tarvelin.exe FILE: the file is converted at once, the save dialog the first to show.
# After each run the status box reads as it should (through TARVELIN_STATUS_TEXT, the path of
# status_text.exe).
# With no window manager there are no title bars and the keyboard focus follows the pointer,
# so the pointer is put over a window before anything is typed into it.
#   drive_tarvelin.sh WINE_RUN PREFIX TARVELIN_EXE EXPECTED_BYTES_EXE FIXTURES_DIR [SHOT.png]
# With SHOT.png, the window after the first conversion is also saved there, by the x_probe of
# the Linux build in TARVELIN_X_PROBE, or else by ImageMagick's import.
set -euo pipefail
wine_run=$1 prefix=$2 exe=$3 expected_exe=$4 fixtures=$5 shot=${6:-}
status_text=${TARVELIN_STATUS_TEXT:?the path of status_text.exe}
export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8  # window names are in the locale's encoding

for tool in Xvfb xdotool xwininfo wine; do
  command -v "$tool" >/dev/null || { echo "drive: $tool is missing" >&2; exit 1; }
done

source "$(dirname "$0")/drive_helpers.sh"
begin_drive drive

# What converting a file must give, by the suites' byte model of the rule.
expected() {
  "$wine_run" "$prefix" "$expected_exe" "$(winpath "$1")" "$(winpath "$2")" >/dev/null 2>&1 ||
    fail "the byte model could not run on $1"
}

click_chosefile() {
  # CHOSEFILE: 8, 16, 121 x 81 pixels in the client area.
  xdotool mousemove --window "$main" 60 50 click 1
}

cp "$fixtures/gbk_crlf.asm" "$work/in.asm"
# "数据 db '中文' ;说明", a comment line, and "结束 ;完" in GBK.
printf '\xca\xfd\xbe\xdd db \x27\xd6\xd0\xce\xc4\x27 ;\xcb\xb5\xc3\xf7\r\n;\xd7\xa2\xca\xcd\r\n\xbd\xe1\xca\xf8 ;\xcd\xea' \
  >"$work/in2.asm"
expected "$work/in.asm" "$work/want1"
expected "$work/in2.asm" "$work/want2"
printf '\xca\xfd\xbe\xdd db \x27\xd6\xd0\xce\xc4\x27 \r\n\xbd\xe1\xca\xf8 \r\n' | cmp -s - "$work/want2" ||
  fail "the byte model disagrees with the GBK sample"
out=$work/输出.asm

"$wine_run" "$prefix" "$exe" >"$work/app.log" 2>&1 &
app_pid=$!
main=$(wait_window TarvelinV1.0.0 60)
echo "drive: window up"

# 1. Convert a GBK file to a new path.
click_chosefile
choose "$(wait_window 打开对话框)" "$(winpath "$work/in.asm")"
choose "$(wait_window 文件保存对话框)" "$(winpath "$out")"
wait_content "$out" "$work/want1"
status_is 文件保存成功!
echo "drive: GBK file converted byte for byte"
if [ -n "$shot" ]; then
  sleep 1  # the status's repaint
  if [ -n "${TARVELIN_X_PROBE:-}" ]; then
    "$TARVELIN_X_PROBE" grab "$main" "$shot" || fail "could not grab the window"
  else
    import -window "$main" "$shot" || fail "could not grab the window"
  fi
  echo "drive: picture in $shot"
fi

# 2. Cancel the open dialog. The focus went back to CHOSEFILE, and Enter presses it.
keys_to "$main" key Return
dialog=$(wait_window 打开对话框)
keys_until_gone "$dialog" key Escape
no_window 文件保存对话框 4
cmp -s "$out" "$work/want1" || fail "a cancel changed the output"
status_is 文件取消打开!
echo "drive: cancel leaves everything as it was"

# 3. Over the output: No, then Yes. The save dialog starts at the path chosen last.
keys_to "$main" key space
choose "$(wait_window 打开对话框)" "$(winpath "$work/in2.asm")"
dialog=$(wait_window 文件保存对话框)
keys_until_gone "$dialog" key Return
box=$(wait_window 警告)
keys_until_gone "$box" key n
dialog=$(wait_window 文件保存对话框)
cmp -s "$out" "$work/want1" || fail "No replaced the file"
keys_until_gone "$dialog" key Return
box=$(wait_window 警告)
keys_until_gone "$box" key y
wait_content "$out" "$work/want2"
status_is 文件保存成功!
echo "drive: No keeps the file, Yes replaces it"

# 4. COM1 typed as the input: the box without a title of its own says the file is missing, and
# the dialog comes again; the read would have blocked on the port. nul.asm typed as the output:
# no question, and nothing is saved anywhere.
keys_to "$main" key space
choose "$(wait_window 打开对话框)" COM1
box=$(wait_window Tarvelin 10)
keys_until_gone "$box" key Return
choose "$(wait_window 打开对话框 10)" "$(winpath "$work/in2.asm")"
choose "$(wait_window 文件保存对话框)" "$(winpath "$work/nul.asm")"
no_window 警告 3
status_is 文件取消打开!
[ -e "$work/nul.asm" ] && fail "nul.asm was written as a file"
cmp -s "$out" "$work/want2" || fail "the device names changed the output"
echo "drive: COM1 is no file to read and nul.asm no place to save"

# 5. Closing the window ends the program.
keys_to "$main" key alt+F4
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.2; done
kill -0 "$app_pid" 2>/dev/null && fail "the program did not end with its window"
status=0
wait "$app_pid" || status=$?
app_pid=
[ "$status" -eq 0 ] || fail "the program ended with status $status"
echo "drive: the program ends with its window"

# 6. A file on the command line, as Explorer passes it: no open dialog, the save dialog at once.
out2=$work/命令行.asm
convert_handed_in "$exe" "$(winpath "$work/in2.asm")" "$out2" "$work/want2"
echo "drive: a file on the command line converted byte for byte"
echo "drive: 6 passed, 0 failed"
