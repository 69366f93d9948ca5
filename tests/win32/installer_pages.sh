#!/usr/bin/env bash
# The installer's pages as a user meets them, under Wine in an X server of its own, for a
# Chinese and for an English user (the user's language picks the pages):
#   1. the pages speak the user's language, and the branding line names Tarvelin, not the tool
#      that made the installer;
#   2. Cancel asks first; No goes on with the install;
#   3. through the licence, the folder and the install to the finish page, whose "Run Tarvelin"
#      starts the program; the Start-menu entry is described in the same language;
#   4. a second run, cancelled with Yes to the question, ends and installs nothing.
# Buttons are clicked where window_texts.exe finds them, as a person would click them.
#   installer_pages.sh WINE_RUN PREFIX SETUP_EXE WINDOW_TEXTS_EXE VERSION
set -euo pipefail
wine_run=$1 prefix=$2 setup=$3 window_texts=$4 version=$5

source "$(dirname "$0")/drive_helpers.sh"
begin_drive pages

texts() { TARVELIN_WINE_LOCALE=$locale "$wine_run" "$prefix" "$window_texts" "$@" | tr -d '\r'; }
# Waits until the window TITLE shows TEXT; prints the window's texts.
shows() {
  local title=$1 text=$2 got=
  for _ in $(seq 100); do
    got=$(texts "$title" 2>/dev/null) || true
    if grep -qxF -- "$text" <<<"$got"; then
      echo "$got"
      return 0
    fi
    sleep 0.3
  done
  fail "$language: '$title' does not show '$text': $got"
}
click() {
  local title=$1 button=$2 at
  shows "$title" "$button" >/dev/null
  at=$(texts "$title" "$button") || fail "$language: no '$button' in '$title'"
  # shellcheck disable=SC2086  # X and Y
  xdotool mousemove $at sleep 0.3 click 1
}
# Waits for the installer to end; its status in setup_status.
setup_ends() {
  for _ in $(seq 150); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.2; done
  kill -0 "$app_pid" 2>/dev/null && fail "$language: the installer did not end"
  setup_status=0
  wait "$app_pid" || setup_status=$?
  app_pid=
}
hex() { od -An -tx1 -v | tr -d ' \n'; }
installed="$prefix/drive_c/Program Files/Tarvelin"

for language in Chinese English; do
  case $language in
    Chinese)
      locale=zh_CN.UTF-8 title='Tarvelin 安装' heading='许可证协议' cancel='取消(&C)' no='否(&N)'
      yes='是(&Y)' agree='我接受(&I)' install='安装(&I)' finish='完成(&F)'
      question='确定要退出 Tarvelin 安装程序吗？' run='运行 Tarvelin(&R)'
      description='写出清除了“;”注释的汇编源程序副本'
      ;;
    English)
      locale=C.UTF-8 title='Tarvelin Setup' heading='License Agreement' cancel=Cancel no='&No'
      yes='&Yes' agree='I &Agree' install='&Install' finish='&Finish'
      question='Are you sure you want to quit Tarvelin Setup?' run='&Run Tarvelin'
      description='Writes a copy of an assembly source without its ; comments'
      ;;
  esac
  export TARVELIN_WINE_LOCALE=$locale
  # The window's title ends in a space of the installer's own; the question's does not.
  window="$title "

  # 1. The first page.
  "$wine_run" "$prefix" "$setup" >>"$work/setup.log" 2>&1 &
  app_pid=$!
  wait_window "$window" 60 >/dev/null
  page=$(shows "$window" "$heading")
  grep -qxF "Tarvelin $version " <<<"$page" || fail "$language: no branding line of Tarvelin's: $page"
  grep -qi nullsoft <<<"$page" && fail "$language: the page names Nullsoft: $page"

  # 2. Cancel, then No.
  click "$window" "$cancel"
  shows "$title" "$question" >/dev/null
  click "$title" "$no"
  for _ in $(seq 50); do texts "$title" >/dev/null 2>&1 || break; sleep 0.2; done
  texts "$title" >/dev/null 2>&1 && fail "$language: the question stayed"
  [ ! -e "$installed" ] || fail "$language: files installed before Install"

  # 3. To the finish page, and Tarvelin from it.
  click "$window" "$agree"
  click "$window" "$install"
  shows "$window" "$run" >/dev/null
  [ -f "$installed/tarvelin.exe" ] || fail "$language: nothing installed"
  click "$window" "$finish"
  setup_ends
  [ "$setup_status" = 0 ] || fail "$language: the installer ended with status $setup_status"
  main=$(wait_window TarvelinV1.0.0 60)
  keys_to "$main" key alt+F4
  wait_gone "$main"
  link=$(hex <"$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tarvelin.lnk")
  desc=$(printf '%s' "$description" | iconv -f UTF-8 -t UTF-16LE | hex)
  [[ $link == *"$desc"* ]] || fail "$language: the Start-menu entry is not described '$description'"
  "$wine_run" "$prefix" 'C:\Program Files\Tarvelin\uninstall.exe' /S
  "$wine_run" "$prefix" --wait
  [ ! -e "$installed" ] || fail "$language: the uninstall left $installed"

  # 4. Cancel, then Yes.
  "$wine_run" "$prefix" "$setup" >>"$work/setup.log" 2>&1 &
  app_pid=$!
  click "$window" "$cancel"
  click "$title" "$yes"
  setup_ends
  "$wine_run" "$prefix" --wait
  [ ! -e "$installed" ] || fail "$language: a cancelled install left $installed"
  # Each language with a server started under its locale.
  "$wine_run" "$prefix" --stop
  echo "installer_pages: $language"
done
