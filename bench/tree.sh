#!/usr/bin/env bash
# Many small files, saved durably: one batch call of tarvelin-strip against a durable copy of
# the same tree (cp -r, then sync -f of the copy) and a shell loop of one call per file, on
# generated trees of 2,000 and 20,000 sources of 1-20 KB in 20 folders, the outputs on the
# inputs' disk; the loop against the same loop of the usual named-temporary save
# (tarvelin-bench-named-save: write, fsync, rename, fsync of the folder), the single save's
# yardstick; then tarvelin-strip -r against the durable copy on nested trees of 2,000 files
# (1-20 KB, 100 folders three deep) and of 100,000 files (1-8 KB, 1,000 folders two deep).
# Prints the median of several runs, the peak memory of -r, and checks the goals.
#
#   bench/tree.sh BUILD_DIR
#
# BENCH_DATA (/work/benchdata): the trees and the outputs; BENCH_RUNS (3): runs per command;
# BENCH_LOOP_RUNS (3): runs of each loop; BENCH_NICE: the timed commands' priority.
set -euo pipefail

build=$(cd "${1:?usage: bench/tree.sh BUILD_DIR}" && pwd)
data=${BENCH_DATA:-/work/benchdata}
runs=${BENCH_RUNS:-3}
loop_runs=${BENCH_LOOP_RUNS:-3}
gen=$build/bench/tarvelin-bench-gen
measure=$build/bench/tarvelin-bench-measure
strip=$build/app/tarvelin-strip
named=$build/bench/tarvelin-bench-named-save
for p in "$gen" "$measure" "$strip" "$named"; do
  [ -x "$p" ] || { echo "bench: $p is missing; build first" >&2; exit 2; }
done
nice_level=${BENCH_NICE:-$([ "$(id -u)" -eq 0 ] && echo -10 || echo 0)}
if [ "$nice_level" != 0 ]; then renice -n "$nice_level" -p $$ > /dev/null || true; fi
mkdir -p "$data"
out=$(mktemp -d "$data/tree-out.XXXXXX")
trap 'rm -rf "${out:?}"' EXIT

# A tree, made once: file i has a size of its own between 1 and 20 KB and a seed of its own.
make_tree() {  # count
  local tree=$data/tree-$1
  if [ ! -f "$tree/.complete" ]; then
    echo "bench: generating $tree" >&2
    rm -rf "$tree"
    for ((i = 0; i < $1; i++)); do
      d=$tree/dir$((i % 20))
      [ -d "$d" ] || mkdir -p "$d"
      "$gen" $((1024 + (i * 7919) % (19 * 1024 + 1))) --seed $((i + 1)) > "$d/src$i.asm"
    done
    touch "$tree/.complete"
  fi
}

# A nested tree, made once: 2,000 sources of their own, 20 in each of 100 folders three deep
# (p0/q0/r0 … p3/q4/r4); or 100,000, 100 in each of 1,000 folders two deep (d0/e0 … d9/e99),
# each a copy of one of 251 sources of 1-8 KB, written by the shell itself, not a process a
# file.
make_nested() {  # count
  local tree=$data/nested-$1 i leaf d
  [ -f "$tree/.complete" ] && return
  echo "bench: generating $tree" >&2
  rm -rf "$tree"
  if [ "$1" -le 2000 ]; then
    for ((i = 0; i < $1; i++)); do
      leaf=$((i % 100))
      d=$tree/p$((leaf / 25))/q$((leaf / 5 % 5))/r$((leaf % 5))
      [ -d "$d" ] || mkdir -p "$d"
      "$gen" $((1024 + (i * 7919) % (19 * 1024 + 1))) --seed $((i + 1)) > "$d/src$i.asm"
    done
  else
    local pool=() text
    for ((i = 0; i < 251; i++)); do
      IFS= read -r -d '' text < <("$gen" $((1024 + (i * 7919) % (7 * 1024 + 1))) --seed $((i + 1))) || true
      pool+=("$text")
    done
    for ((leaf = 0; leaf < 1000; leaf++)); do mkdir -p "$tree/d$((leaf / 100))/e$((leaf % 100))"; done
    for ((i = 0; i < $1; i++)); do
      leaf=$((i % 1000))
      printf '%s' "${pool[i % 251]}" > "$tree/d$((leaf / 100))/e$((leaf % 100))/src$i.asm"
    done
  fi
  touch "$tree/.complete"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The median time of a command that writes into $out/NAME.RUN (RUN in the command stands for
# the run's number), which is not there before; what the last command wrote is written back
# first, untimed. No output is removed before the end: on ext4 without a journal, a new file
# is kept off the inodes freed in the last 30 seconds, and finding its own past thousands of
# them costs many times what the file itself costs.
time_cmd() {  # command, runs
  local times="" secs
  for ((r = 0; r < $2; r++)); do
    sync -f "$data"
    read -r secs _ < <(LC_ALL=C "$measure" "${1//RUN/$r}")
    times+="$secs "
  done
  tr ' ' '\n' <<< "$times" | grep . | median
}

procs=$(nproc)  # the processors available to this process, which the batch uses by default
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
declare -A t_copy=() t_batch=() t_loop=() t_named=() n_files=() n_bytes=()
counts=(2000 20000)
for count in "${counts[@]}"; do
  make_tree "$count"
  tree=$data/tree-$count
  n_files[$count]=$(find "$tree" -name '*.asm' | wc -l)
  n_bytes[$count]=$(find "$tree" -name '*.asm' -printf '%s\n' | awk '{ s += $1 } END { print s }')
  o=$out/$count
  cmd_copy="cp -r '$tree' '$o/copy.RUN' && exec sync -f '$o/copy.RUN'"
  cmd_batch="mkdir -p '$o/batch.RUN' && find '$tree' -name '*.asm' -print0 |
    exec '$strip' -t '$o/batch.RUN' --files0-from=-"
  cmd_loop="mkdir -p '$o/loop.RUN' && for f in '$tree'/*/*.asm; do
    '$strip' \"\$f\" \"$o/loop.RUN/\${f##*/}\" || exit 1; done"
  cmd_named="mkdir -p '$o/named.RUN' && for f in '$tree'/*/*.asm; do
    '$named' \"\$f\" \"$o/named.RUN/\${f##*/}\" || exit 1; done"
  mkdir -p "$o"
  find "$tree" -type f -exec cat {} + > /dev/null  # warm page cache
  t_copy[$count]=$(time_cmd "$cmd_copy" "$runs")
  t_batch[$count]=$(time_cmd "$cmd_batch" "$runs")
  if [ "$count" -le 2000 ]; then
    # The batch must write what the loop writes before their times mean anything.
    t_loop[$count]=$(time_cmd "$cmd_loop" "$loop_runs")
    t_named[$count]=$(time_cmd "$cmd_named" "$loop_runs")
    diff -r "$o/loop.0" "$o/batch.0" > /dev/null ||
      { echo "bench: batch differs from the loop" >&2; exit 1; }
  fi
done

# Trees: -r against the durable copy of the same tree.
declare -A t_rcopy=() t_r=() r_peak=() n_rfiles=() n_rbytes=()
rcounts=(2000 100000)
for count in "${rcounts[@]}"; do
  make_nested "$count"
  tree=$data/nested-$count
  n_rfiles[$count]=$(find "$tree" -name '*.asm' | wc -l)
  n_rbytes[$count]=$(find "$tree" -name '*.asm' -printf '%s\n' | awk '{ s += $1 } END { print s }')
  o=$out/nested-$count
  mkdir -p "$o"
  find "$tree" -type f -exec cat {} + > /dev/null  # warm page cache
  t_rcopy[$count]=$(time_cmd "cp -r '$tree' '$o/copy.RUN' && exec sync -f '$o/copy.RUN'" "$runs")
  t_r[$count]=$(time_cmd "mkdir -p '$o/r.RUN' && exec '$strip' -r -t '$o/r.RUN' '$tree'" "$runs")
  # Its peak memory, in a run of its own.
  read -r _ r_peak[$count] < <(LC_ALL=C "$measure" "mkdir -p '$o/peak' && exec '$strip' -r -t '$o/peak' '$tree'")
  # Every source written, each as the single form writes it (a few compared).
  written=$(find "$o/r.0" -name '*.asm' | wc -l)
  [ "$written" -eq "${n_rfiles[$count]}" ] ||
    { echo "bench: -r wrote $written of ${n_rfiles[$count]} files" >&2; exit 1; }
  for f in $(cd "$tree" && find . -name '*.asm' | sort | sed -n '1p;500p;$p'); do
    "$strip" "$tree/$f" | cmp -s - "$o/r.0/${tree##*/}/$f" ||
      { echo "bench: -r differs from the single form on $f" >&2; exit 1; }
  done
done

printf '\nMachine: %s, %s processors available (the batch ran on %s); trees and outputs in %s (%s);\n' \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')" "$procs" "$procs" "$data" \
  "$(df -PT "$data" | awk 'NR==2 {print $2}')"
printf 'median of %s runs (the loops: %s), warm page cache, LC_ALL=C.\n' "$runs" "$loop_runs"
printf 'Load average (1, 5, 15 min) before: %s, after: %s; nice %s.\n\n' "$load_before" \
  "$(cut -d' ' -f1-3 /proc/loadavg)" "$nice_level"
printf '| files | MB | command | s | files/s | × durable copy |\n|---:|---:|---|---:|---:|---:|\n'
row() {  # count, label, seconds
  awk -v n="${n_files[$1]}" -v b="${n_bytes[$1]}" -v name="$2" -v tm="$3" -v cp="${t_copy[$1]}" \
    'BEGIN { printf "| %d | %.1f | %s | %.3f | %.0f | %.2f |\n", n, b / 1e6, name, tm, n / tm, tm / cp }'
}
for count in "${counts[@]}"; do
  row "$count" "cp -r && sync -f" "${t_copy[$count]}"
  row "$count" "tarvelin-strip -t (-j $procs)" "${t_batch[$count]}"
  if [ -n "${t_loop[$count]:-}" ]; then
    row "$count" "shell loop, one call a file" "${t_loop[$count]}"
    row "$count" "shell loop, named-temporary save" "${t_named[$count]}"
  fi
done

printf '\nTrees, nested:\n\n| files | folders | MB | command | s | files/s | × durable copy | peak MiB |\n|---:|---:|---:|---|---:|---:|---:|---:|\n'
rrow() {  # count, label, seconds, peak KiB (or empty)
  awk -v n="${n_rfiles[$1]}" -v b="${n_rbytes[$1]}" -v name="$2" -v tm="$3" \
    -v cp="${t_rcopy[$1]}" -v kib="$4" -v dirs="$(find "$data/nested-$1" -mindepth 1 -type d | wc -l)" \
    'BEGIN { printf "| %d | %d | %.1f | %s | %.3f | %.0f | %.2f | %s |\n", n, dirs, b / 1e6, name,
             tm, n / tm, tm / cp, kib == "" ? "" : sprintf("%.1f", kib / 1024) }'
}
for count in "${rcounts[@]}"; do
  rrow "$count" "cp -r && sync -f" "${t_rcopy[$count]}" ""
  rrow "$count" "tarvelin-strip -r (-j $procs)" "${t_r[$count]}" "${r_peak[$count]}"
done

printf '\nGoals:\n'
check() {  # description, value, op, limit
  if awk -v v="$2" -v l="$4" -v op="$3" 'BEGIN { exit !((op == "<=") ? v <= l : v >= l) }'; then
    printf '  met     %-62s %.2f %s %s\n' "$1" "$2" "$3" "$4"
  else
    printf '  MISSED  %-62s %.2f %s %s\n' "$1" "$2" "$3" "$4"
  fi
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a / b }'; }
for count in "${counts[@]}"; do
  check "$count files: the batch, times the durable copy" \
    "$(ratio "${t_batch[$count]}" "${t_copy[$count]}")" "<=" 1
done
check "2000 files: the batch, times faster than the shell loop" \
  "$(ratio "${t_loop[2000]}" "${t_batch[2000]}")" ">=" 30
check "2000 files: one call a file, times the named-temporary save's loop" \
  "$(ratio "${t_loop[2000]}" "${t_named[2000]}")" "<=" 1.2
for count in "${rcounts[@]}"; do
  check "$count files, nested: -r, times the durable copy" \
    "$(ratio "${t_r[$count]}" "${t_rcopy[$count]}")" "<=" 1
done
check "100000 files, nested: -r, peak MiB" "$(awk -v k="${r_peak[100000]}" 'BEGIN { print k / 1024 }')" "<=" 64
