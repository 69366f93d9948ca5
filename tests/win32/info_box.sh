#!/usr/bin/env bash
# tarvelin.exe's --help and --version under Wine, in an X server of its own: each option (and
# its short and Windows forms) shows one box titled Tarvelin with the usage or the version, no
# window of the program and no dialog, and the program ends with status 0 once it is closed.
#   info_box.sh WINE_RUN PREFIX TARVELIN_EXE WINDOW_TEXTS_EXE VERSION
set -euo pipefail
wine_run=$1 prefix=$2 exe=$3 window_texts=$4 version=$5
export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8

source "$(dirname "$0")/drive_helpers.sh"
begin_drive info

usage='Usage: tarvelin.exe [OPTION]... [FILE]'
cases=(
  "--help|$usage"
  "-h|$usage"
  "/?|$usage"
  "--version|tarvelin $version"
  "-v|tarvelin $version"
)
for c in "${cases[@]}"; do
  option=${c%%|*} want=${c#*|}
  "$wine_run" "$prefix" "$exe" "$option" >>"$work/app.log" 2>&1 &
  app_pid=$!
  box=$(wait_window Tarvelin 60)
  texts=$("$wine_run" "$prefix" "$window_texts" Tarvelin | tr -d '\r')
  grep -qxF -- "$want" <<<"$texts" || fail "$option: the box reads: $texts"
  if [ "$want" = "$usage" ]; then
    for line in '-v, --version' 'tarvelin-strip.exe makes the same copy on the command line.'; do
      grep -qF -- "$line" <<<"$texts" || fail "$option: the usage lacks '$line': $texts"
    done
  fi
  for other in TarvelinV1.0.0 打开对话框 文件保存对话框; do
    xdotool search --onlyvisible --name "^$other\$" >/dev/null 2>&1 && fail "$option: '$other' showed"
  done
  keys_until_gone "$box" key Return
  status=0
  wait "$app_pid" || status=$?
  app_pid=
  [ "$status" -eq 0 ] || fail "$option: the program ended with status $status"
  echo "info_box: $option"
done
