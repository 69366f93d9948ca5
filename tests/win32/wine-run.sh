#!/usr/bin/env bash
# Runs a Windows program under Wine, in a prefix of the build's own and in the users' setting:
# the Simplified Chinese locale, so that the ANSI code page is 936 (GBK), or the locale that
# TARVELIN_WINE_LOCALE names.
#   wine-run.sh PREFIX --boot       makes a fresh prefix
#   wine-run.sh PREFIX --stop       ends the prefix's wine server
#   wine-run.sh PREFIX --wait       waits until every program of the prefix has ended
#   wine-run.sh PREFIX PROGRAM ARGS runs a program there
set -euo pipefail
prefix=$1
shift
# No menu entries or file types of the prefix's programs in the user's home, and Wine's
# server folders beside the prefix, not in the user's TMPDIR.
export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export TMPDIR=$prefix.tmp
mkdir -p "$TMPDIR"
# TARVELIN_WINE_LOCALE sets another, for what depends on the user's language.
export LANG=${TARVELIN_WINE_LOCALE:-zh_CN.UTF-8} LC_ALL=${TARVELIN_WINE_LOCALE:-zh_CN.UTF-8}
case "${1:-}" in
  --boot)
    wineserver -k 2>/dev/null || true
    rm -rf "$prefix"
    wineboot -i >/dev/null 2>&1
    wineserver -w
    ;;
  --stop)
    wineserver -k 2>/dev/null || true
    ;;
  --wait)
    wineserver -w
    ;;
  *)
    exec wine "$@"
    ;;
esac
