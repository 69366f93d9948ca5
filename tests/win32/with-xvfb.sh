#!/usr/bin/env bash
# Runs a command with DISPLAY set to an X server of its own, ended afterwards.
#   with-xvfb.sh COMMAND ARGS...
set -euo pipefail
source "$(dirname "$0")/../xvfb.sh"
work=$(mktemp -d)
trap '[ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null; rm -rf "$work"' EXIT
trap 'exit 1' TERM INT HUP  # a timeout's signal cleans up too
start_xvfb "$work"
"$@"
