#!/usr/bin/env bash
# Runs a command with DISPLAY set to an X server of its own, ended afterwards.
#   with-xvfb.sh COMMAND ARGS...
set -euo pipefail
fifo_dir=$(mktemp -d)
xvfb_pid=
trap '[ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null; rm -rf "$fifo_dir"' EXIT
trap 'exit 1' TERM INT HUP  # a timeout's signal cleans up too
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo_dir/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$fifo_dir/display" ] && break; sleep 0.1; done
[ -s "$fifo_dir/display" ] || { echo "with-xvfb: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$fifo_dir/display")"
"$@"
