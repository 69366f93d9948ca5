#!/usr/bin/env bash
# Converts files of 2^31 + 1 bytes, one line and many lines, made on the fly and removed
# after (make stress). Needs about 5 GiB of disk in the folder and 12 GiB of memory.
#   tests/stress/stress.sh STRESS_CONVERT [FOLDER]
set -euo pipefail
exe=${1:?the stress_convert program}
base=${2:-${TMPDIR:-/tmp}}
work=$(mktemp -d "$base/tarvelin-stress-XXXXXX")
trap 'rm -rf "$work"' EXIT

free_kb=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if [ "$free_kb" -lt $((5 * 1024 * 1024)) ]; then
  echo "stress: $work has less than 5 GiB free" >&2
  exit 1
fi

passed=0
failed=0
for shape in one-line many-lines; do
  if "$exe" "$shape" "$work"; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  rm -f "$work"/*
done
echo "stress: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
