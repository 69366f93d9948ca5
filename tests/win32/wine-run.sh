#!/usr/bin/env bash
# Runs a Windows program under Wine, in a prefix of the build's own and in the users' setting:
# the Simplified Chinese locale, so that the ANSI code page is 936 (GBK).
#   wine-run.sh PREFIX --boot       makes a fresh prefix
#   wine-run.sh PREFIX --stop       ends the prefix's wine server
#   wine-run.sh PREFIX PROGRAM ARGS runs a program there
set -euo pipefail
prefix=$1
shift
# Wine's menu builder would copy the Start-menu entries and file types that a program
# registers into the desktop menus of the real home folder: the suites keep to their prefixes.
export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
case "${1:-}" in
  --boot)
    wineserver -k 2>/dev/null || true
    rm -rf "$prefix"
    mkdir -p "$(dirname "$prefix")"
    wineboot -i >/dev/null 2>&1
    wineserver -w
    ;;
  --stop)
    wineserver -k 2>/dev/null || true
    ;;
  *)
    exec wine "$@"
    ;;
esac
