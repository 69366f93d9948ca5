#!/usr/bin/env bash
# tarvelin-strip.exe under Wine in code page 936: a folder of 2,000 sources of 1-20 KB in one
# call (-t OUT SRC\*.asm) against a `for` loop of one call per file in cmd.exe, as a user
# without the batch form would write it. Prints the median of the one call's runs, the loop's
# time, and checks the goal (the call at least 20 times as fast).
#
#   bench/windows.sh BENCH_BUILD_DIR WINDOWS_BUILD_DIR
#
# BENCH_DATA (/work/benchdata): the tree and the outputs; BENCH_RUNS (3): runs of the call.
set -euo pipefail

build=$(cd "${1:?usage: bench/windows.sh BENCH_BUILD_DIR WINDOWS_BUILD_DIR}" && pwd)
win=$(cd "${2:?usage: bench/windows.sh BENCH_BUILD_DIR WINDOWS_BUILD_DIR}" && pwd)
data=${BENCH_DATA:-/work/benchdata}
runs=${BENCH_RUNS:-3}
gen=$build/bench/tarvelin-bench-gen
exe=$win/app/tarvelin-strip.exe
run=$(cd "$(dirname "$0")/.." && pwd)/tests/win32/wine-run.sh
for p in "$gen" "$exe"; do
  [ -e "$p" ] || { echo "bench: $p is missing; build first" >&2; exit 2; }
done
mkdir -p "$data"
prefix=$data/wineprefix
out=$(mktemp -d "$data/win-out.XXXXXX")
trap 'cd /; rm -rf "${out:?}"; "$run" "$prefix" --stop' EXIT
[ -d "$prefix" ] || "$run" "$prefix" --boot

tree=$data/win-tree-2000
if [ ! -f "$tree/.complete" ]; then
  echo "bench: generating $tree" >&2
  rm -rf "$tree" && mkdir -p "$tree"
  for ((i = 0; i < 2000; i++)); do
    "$gen" $((1024 + (i * 7919) % (19 * 1024 + 1))) --seed $((i + 1)) >"$tree/src$i.asm"
  done
  touch "$tree/.complete"
fi
cp "$exe" "$out/tarvelin-strip.exe"
cd "$out"
ln -s "$tree" src
seconds() { local t0 t1; t0=$(date +%s.%N); "$@" >/dev/null; t1=$(date +%s.%N); echo "$t1 - $t0" | bc; }

# The prefix's server stays up between the runs, as a user's session keeps it.
"$run" "$prefix" cmd /c "ver" >/dev/null 2>&1 || true
times=()
for ((r = 0; r < runs; r++)); do
  rm -rf one && mkdir one
  times+=("$(seconds "$run" "$prefix" tarvelin-strip.exe -t one 'src\*.asm')")
  [ "$(ls one | wc -l)" = 2000 ] || { echo "bench: the call wrote $(ls one | wc -l) files" >&2; exit 1; }
done
one=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")
rm -rf loop && mkdir loop
loop=$(seconds "$run" "$prefix" cmd /c 'for %f in (src\*.asm) do @tarvelin-strip.exe %f loop\%~nxf')
[ "$(ls loop | wc -l)" = 2000 ] || { echo "bench: the loop wrote $(ls loop | wc -l) files" >&2; exit 1; }
diff -r one loop >/dev/null || { echo "bench: the call and the loop wrote other bytes" >&2; exit 1; }
ratio=$(echo "scale=1; $loop / $one" | bc)
printf 'windows: 2,000 files under Wine: one call %.2f s, a cmd.exe for loop %.1f s: %sx\n' \
  "$one" "$loop" "$ratio"
if [ "$(echo "$ratio >= 20" | bc)" != 1 ]; then
  echo "bench: goal missed: the one call is not 20 times as fast as the loop" >&2
  exit 1
fi
