#!/usr/bin/env bash
# Many small files: one batch call of tarvelin-strip against cp -r of the same tree and a shell
# loop of one call per file, on a generated tree of 2,000 sources of 1-20 KB in 20 folders.
# Prints the median of several runs and checks the goals.
#
#   bench/tree.sh BUILD_DIR
#
# BENCH_DATA (/work/benchdata): the tree; BENCH_OUT: outputs (tmpfs when there is room);
# BENCH_RUNS (5): runs per command; BENCH_NICE: the timed commands' priority.
set -euo pipefail

build=$(cd "${1:?usage: bench/tree.sh BUILD_DIR}" && pwd)
data=${BENCH_DATA:-/work/benchdata}
runs=${BENCH_RUNS:-5}
gen=$build/bench/tarvelin-bench-gen
measure=$build/bench/tarvelin-bench-measure
strip=$build/app/tarvelin-strip
for p in "$gen" "$measure" "$strip"; do
  [ -x "$p" ] || { echo "bench: $p is missing; build first" >&2; exit 2; }
done
nice_level=${BENCH_NICE:-$([ "$(id -u)" -eq 0 ] && echo -10 || echo 0)}
if [ "$nice_level" != 0 ]; then renice -n "$nice_level" -p $$ > /dev/null || true; fi
if [ -z "${BENCH_OUT:-}" ]; then
  free_kib=$(df -Pk /dev/shm 2>/dev/null | awk 'NR==2 {print $4}')
  if [ -n "$free_kib" ] && [ "$free_kib" -gt $((1024 * 1024)) ]; then
    BENCH_OUT=/dev/shm/tarvelin-bench-tree
  else
    BENCH_OUT=$data/tree-out
  fi
fi
out=$BENCH_OUT
mkdir -p "$out"
trap 'rm -rf "$out"/cp "$out"/batch* "$out"/loop "$data"/tree-disk-out' EXIT

# The tree, made once: file i has a size of its own between 1 and 20 KB and a seed of its own.
count=2000
tree=$data/tree-$count
if [ ! -f "$tree/.complete" ]; then
  echo "bench: generating $tree" >&2
  rm -rf "$tree"
  for ((i = 0; i < count; i++)); do
    d=$tree/dir$((i % 20))
    [ -d "$d" ] || mkdir -p "$d"
    "$gen" $((1024 + (i * 7919) % (19 * 1024 + 1))) --seed $((i + 1)) > "$d/src$i.asm"
  done
  touch "$tree/.complete"
fi
files=$(find "$tree" -name '*.asm' | wc -l)
bytes=$(find "$tree" -name '*.asm' -printf '%s\n' | awk '{ s += $1 } END { print s }')
procs=$(nproc)  # the processors available to this process, which the batch uses by default

batch_cmd() {  # output folder, extra options
  echo "mkdir '$1' && find '$tree' -name '*.asm' -print0 |" \
    "exec '$strip' $2 -t '$1' --files0-from=-"
}
cmd_cp="exec cp -r '$tree' '$out/cp'"
cmd_batch=$(batch_cmd "$out/batch" "")
cmd_batch1=$(batch_cmd "$out/batch1" "-j 1")
cmd_loop="mkdir '$out/loop' && for f in '$tree'/*/*.asm; do
  '$strip' \"\$f\" \"$out/loop/\${f##*/}\" || exit 1; done"

# The batch must write what the loop writes before their times mean anything. Each command
# writes into a folder that is not there yet; removing the last run's is not timed.
rm -rf "${out:?}/loop" "$out/batch"
LC_ALL=C sh -c "$cmd_loop"
LC_ALL=C sh -c "$cmd_batch"
diff -r "$out/loop" "$out/batch" > /dev/null || { echo "bench: batch differs from the loop" >&2; exit 1; }

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

tools=(cp batch batch1 loop)
declare -A label=([cp]="cp -r" [batch]="tarvelin-strip -t (-j $procs)" [batch1]="tarvelin-strip -t -j 1"
                  [loop]="shell loop, one call a file")
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
find "$tree" -type f -exec cat {} + > /dev/null  # warm page cache
declare -A times=() time_of=()
for ((r = 0; r < runs; r++)); do
  for t in "${tools[@]}"; do
    v=cmd_$t
    rm -rf "${out:?}/$t"
    read -r secs _ < <(LC_ALL=C "$measure" "${!v}")
    times[$t]+="$secs "
  done
done
for t in "${tools[@]}"; do
  time_of[$t]=$(tr ' ' '\n' <<< "${times[$t]}" | grep . | median)
done

# The same batch with the outputs on the disk, where the save flushes every file.
disk_times=""
for ((r = 0; r < runs; r++)); do
  rm -rf "$data/tree-disk-out"
  read -r secs _ < <(LC_ALL=C "$measure" "$(batch_cmd "$data/tree-disk-out" "")")
  disk_times+="$secs "
done
disk_median=$(tr ' ' '\n' <<< "$disk_times" | grep . | median)

printf '\nMachine: %s, %s processors available (the batch ran on %s); outputs in %s;\n' \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')" "$procs" "$procs" "$out"
printf 'tree: %s files, %.1f MB, in 20 folders; median of %s runs, warm page cache, LC_ALL=C.\n' \
  "$files" "$(awk -v b="$bytes" 'BEGIN { print b / 1e6 }')" "$runs"
printf 'Load average (1, 5, 15 min) before: %s, after: %s; nice %s.\n\n' "$load_before" \
  "$(cut -d' ' -f1-3 /proc/loadavg)" "$nice_level"
printf '| command | median s | files/s | × cp -r | × batch |\n|---|---:|---:|---:|---:|\n'
for t in "${tools[@]}"; do
  awk -v name="${label[$t]}" -v tm="${time_of[$t]}" -v cp="${time_of[cp]}" \
    -v b="${time_of[batch]}" -v n="$files" 'BEGIN {
      printf "| %s | %.3f | %.0f | %.2f | %.2f |\n", name, tm, n / tm, tm / cp, tm / b }'
done
printf '\ntarvelin-strip -t with the outputs on the disk (%s): %.3f s.\n' "$data" "$disk_median"

printf '\nGoals:\n'
check() {  # description, value, op, limit
  if awk -v v="$2" -v l="$4" -v op="$3" 'BEGIN { exit !((op == "<=") ? v <= l : v >= l) }'; then
    printf '  met     %-58s %.2f %s %s\n' "$1" "$2" "$3" "$4"
  else
    printf '  MISSED  %-58s %.2f %s %s\n' "$1" "$2" "$3" "$4"
  fi
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a / b }'; }
check "tarvelin-strip -t: times the time of cp -r" "$(ratio "${time_of[batch]}" "${time_of[cp]}")" "<=" 3
check "tarvelin-strip -t: times faster than the shell loop" \
  "$(ratio "${time_of[loop]}" "${time_of[batch]}")" ">=" 30
