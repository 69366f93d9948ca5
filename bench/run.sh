#!/usr/bin/env bash
# Side-by-side timing of the conversion: the window's steps on real files, tarvelin-strip,
# sed, mawk, cat as the floor and a durable copy (cat, then sync of the output) as the floor
# of a save, on generated inputs of 128 MiB and 512 MiB, under the C and the zh_CN.GBK
# locale. Prints the median of several runs, throughput, the ratios to tarvelin-strip, cat
# and the durable copy, peak memory and the 512/128 time ratio, then checks the goals.
#
#   bench/run.sh BUILD_DIR
#
# BENCH_DATA (/work/benchdata): inputs, and the outputs in a folder of this run's own, so
# that every command writes to the file system that holds its input; BENCH_RUNS (5): runs
# per command; BENCH_SIZES ("128 512") in MiB; BENCH_NICE: the timed commands' priority.
set -euo pipefail

build=$(cd "${1:?usage: bench/run.sh BUILD_DIR}" && pwd)
data=${BENCH_DATA:-/work/benchdata}
runs=${BENCH_RUNS:-5}
sizes=${BENCH_SIZES:-"128 512"}
locales=(C zh_CN.GBK)
gen=$build/bench/tarvelin-bench-gen
steps=$build/bench/tarvelin-bench-steps
measure=$build/bench/tarvelin-bench-measure
strip=$build/app/tarvelin-strip
for p in "$gen" "$steps" "$measure" "$strip"; do
  [ -x "$p" ] || { echo "bench: $p is missing; build first" >&2; exit 2; }
done
mkdir -p "$data"
# On a shared machine the timed commands should not wait behind other work; all of them get
# the same priority (BENCH_NICE, -10 when root; 0 leaves it alone).
nice_level=${BENCH_NICE:-$([ "$(id -u)" -eq 0 ] && echo -10 || echo 0)}
if [ "$nice_level" != 0 ]; then renice -n "$nice_level" -p $$ > /dev/null || true; fi
# The outputs beside the inputs (never tmpfs): the save flushes its output to the disk, and
# the durable copy that it is held against does the same. A folder of this run's own, so
# that two runs at once do not write over each other's outputs.
out=$(mktemp -d "$data/out.XXXXXX")
trap 'rm -rf "$out"' EXIT

sed_script=(-e 's/\r$//' -e '/^;/d' -e 's/;.*//' -e 's/$/\r/')
awk_script='{ sub(/\r$/, "") } /^;/ { next } { sub(/;.*/, ""); printf "%s\r\n", $0 }'

input() { echo "$data/bench-$1.asm"; }
for s in $sizes; do
  f=$(input "$s")
  if [ ! -f "$f" ] || [ "$(stat -c %s "$f")" -ne $((s * 1024 * 1024)) ]; then
    echo "bench: generating $f" >&2
    "$gen" "${s}M" > "$f"
  fi
done
# The GNU syntaxes: a source written for each, at the largest size and the smallest, and
# for memory two inputs that no rule may hold whole: one block comment and one line, each
# of the largest size.
syntaxes=(gas-x86 gas-arm gas-aarch64 gas-riscv)
for s in $sizes; do
  for sy in "${syntaxes[@]}"; do
    f=$data/bench-$s-$sy.s
    if [ ! -f "$f" ] || [ "$(stat -c %s "$f")" -ne $((s * 1024 * 1024)) ]; then
      echo "bench: generating $f" >&2
      "$gen" "${s}M" --syntax="$sy" > "$f"
    fi
  done
done
block_input=$data/bench-${sizes##* }-block.s
line_input=$data/bench-${sizes##* }-line.s
if [ ! -f "$block_input" ]; then
  { printf 'nop /*'; head -c $((${sizes##* } * 1024 * 1024)) /dev/zero | tr '\0' 'c'; printf '*/ ret # c\n'; } > "$block_input"
fi
if [ ! -f "$line_input" ]; then
  { printf 'nop '; head -c $((${sizes##* } * 1024 * 1024)) /dev/zero | tr '\0' 'x'; printf ' # c\n'; } > "$line_input"
fi
mixed=$data/bench-16-mixed.asm
[ -f "$mixed" ] || "$gen" 16M --mixed > "$mixed"
# A source with nothing to cut, at the largest size: the steps' text is then the whole input.
plain=$data/bench-${sizes##* }-plain.asm
if [ ! -f "$plain" ] || [ "$plain" -ot "$(input "${sizes##* }")" ]; then
  tr -d ';' < "$(input "${sizes##* }")" > "$plain"
fi

# The tools must agree before their times mean anything.
small=$(input "${sizes%% *}")
LC_ALL=C "$strip" "$small" > "$out/check-strip.out"
LC_ALL=C sed "${sed_script[@]}" < "$small" > "$out/check-sed.out"
LC_ALL=C mawk "$awk_script" < "$small" > "$out/check-awk.out"
cmp -s "$out/check-strip.out" "$out/check-sed.out" || { echo "bench: sed differs" >&2; exit 1; }
cmp -s "$out/check-strip.out" "$out/check-awk.out" || { echo "bench: mawk differs" >&2; exit 1; }
for loc in "${locales[@]}"; do
  for f in "$small" "$mixed"; do
    rm -f "$out/check-steps.out"
    LC_ALL=$loc "$steps" "$f" "$out/check-steps.out"
    LC_ALL=$loc "$strip" "$f" > "$out/check-strip.out"
    cmp -s "$out/check-steps.out" "$out/check-strip.out" ||
      { echo "bench: tarvelin-strip differs from the steps on $f under $loc" >&2; exit 1; }
  done
done
rm -f "$out"/check-*.out

tools=(steps strip sed mawk cat copy)
declare -A label=([steps]="steps (open+save)" [strip]="tarvelin-strip" [sed]="sed"
                  [mawk]="mawk" [cat]="cat" [copy]="durable copy")
command_for() {  # tool input
  case $1 in
    steps) echo "rm -f '$out/steps.out' && exec '$steps' '$2' '$out/steps.out'" ;;
    strip) echo "exec '$strip' '$2' > '$out/strip.out'" ;;
    sed) echo "LC_ALL=C exec sed -e 's/\r\$//' -e '/^;/d' -e 's/;.*//' -e 's/\$/\r/' < '$2' > '$out/sed.out'" ;;
    mawk) echo "exec mawk '$awk_script' < '$2' > '$out/mawk.out'" ;;
    cat) echo "exec cat '$2' > '$out/cat.out'" ;;
    copy) echo "cat '$2' > '$out/copy.out' && exec sync '$out/copy.out'" ;;
  esac
}

# Before each timed command, memory of three times the input is touched and freed, untimed
# (measure --warm): on a virtual machine that hands free memory back to its host, pages that
# have lain free cost a host fault each when next handed out, and without this a command's
# time would depend on how much the command before it freed. At most half of what is
# available.
warm_for() {  # size in MiB
  local avail
  avail=$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo)
  echo $(( 3 * $1 < avail / 2 ? 3 * $1 : avail / 2 ))
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
declare -A time_of mem_of
for s in $sizes; do
  f=$(input "$s")
  cat "$f" > /dev/null  # warm page cache
  for loc in "${locales[@]}"; do
    declare -A times=() mems=()
    for ((r = 0; r < runs; r++)); do
      for t in "${tools[@]}"; do
        # The writeback of the run before must not fall into this one's time.
        sync
        read -r secs kib < <(LC_ALL=$loc "$measure" --warm "$(warm_for "$s")" \
                               "$(command_for "$t" "$f")")
        times[$t]+="$secs "
        mems[$t]+="$kib "
        rm -f "$out/$t.out"
      done
    done
    for t in "${tools[@]}"; do
      time_of[$s,$loc,$t]=$(tr ' ' '\n' <<< "${times[$t]}" | grep . | median)
      mem_of[$s,$loc,$t]=$(tr ' ' '\n' <<< "${mems[$t]}" | grep . | sort -g | tail -1)
    done
    unset times mems
  done
done
# The steps and the durable copy on the source with nothing to cut.
cat "$plain" > /dev/null
declare -A plain_times=() plain_mems=()
for ((r = 0; r < runs; r++)); do
  for t in steps copy; do
    sync
    read -r secs kib < <(LC_ALL=C "$measure" --warm "$(warm_for "${sizes##* }")" \
                           "$(command_for "$t" "$plain")")
    plain_times[$t]+="$secs "
    plain_mems[$t]+="$kib "
    rm -f "$out/$t.out"
  done
done
for t in steps copy; do
  time_of[plain,$t]=$(tr ' ' '\n' <<< "${plain_times[$t]}" | grep . | median)
  mem_of[plain,$t]=$(tr ' ' '\n' <<< "${plain_mems[$t]}" | grep . | sort -g | tail -1)
done

# Each GNU syntax on the source written in it, against cat on the same file; and its memory
# on the inputs of one block comment and of one line.
declare -A gas_time=() gas_mem=()
gas_command() {  # syntax input tool
  if [ "$3" = cat ]; then echo "exec cat '$2' > '$out/gas.out'"; else
    echo "exec '$strip' --syntax=$1 '$2' > '$out/gas.out'"; fi
}
for s in $sizes; do
  for sy in "${syntaxes[@]}"; do
    f=$data/bench-$s-$sy.s
    cat "$f" > /dev/null
    declare -A gt=() gm=()
    for ((r = 0; r < runs; r++)); do
      for t in strip cat; do
        sync
        read -r secs kib < <(LC_ALL=C "$measure" --warm "$(warm_for "$s")" "$(gas_command "$sy" "$f" "$t")")
        gt[$t]+="$secs "
        gm[$t]+="$kib "
        rm -f "$out/gas.out"
      done
    done
    for t in strip cat; do
      gas_time[$s,$sy,$t]=$(tr ' ' '\n' <<< "${gt[$t]}" | grep . | median)
      gas_mem[$s,$sy,$t]=$(tr ' ' '\n' <<< "${gm[$t]}" | grep . | sort -g | tail -1)
    done
    unset gt gm
  done
done
for f in "$block_input" "$line_input"; do
  read -r secs kib < <(LC_ALL=C "$measure" "$(gas_command gas-x86 "$f" strip)")
  gas_mem[$(basename "$f")]=$kib
  rm -f "$out/gas.out"
done

big=${sizes##* }
printf '\nMachine: %s, %s cores; outputs in %s; median of %s runs, warm page cache.\n' \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')" "$(nproc)" "$out" "$runs"
printf 'Load average (1, 5, 15 min) before: %s, after: %s; nice %s.\n\n' "$load_before" \
  "$(cut -d' ' -f1-3 /proc/loadavg)" "$nice_level"
printf '| size | locale | command | median s | MB/s | × tarvelin-strip | × cat | × durable copy | peak MiB | peak / input |\n'
printf '|---|---|---|---:|---:|---:|---:|---:|---:|---:|\n'
for s in $sizes; do
  for loc in "${locales[@]}"; do
    for t in "${tools[@]}"; do
      awk -v s="$s" -v loc="$loc" -v name="${label[$t]}" -v tm="${time_of[$s,$loc,$t]}" \
        -v st="${time_of[$s,$loc,strip]}" -v ct="${time_of[$s,$loc,cat]}" \
        -v dt="${time_of[$s,$loc,copy]}" -v kib="${mem_of[$s,$loc,$t]}" 'BEGIN {
          printf "| %d MiB | %s | %s | %.3f | %.0f | %.2f | %.2f | %.2f | %.1f | %.2f |\n",
            s, loc, name, tm, s * 1.048576 / tm, tm / st, tm / ct, tm / dt, kib / 1024,
            kib / 1024 / s }'
    done
  done
done

printf '\nNothing to cut (%s MiB, C): steps %.3f s, durable copy %.3f s (× %.2f); steps peak %.1f MiB (%.2f × input).\n' \
  "$big" "${time_of[plain,steps]}" "${time_of[plain,copy]}" \
  "$(awk -v a="${time_of[plain,steps]}" -v b="${time_of[plain,copy]}" 'BEGIN { print a / b }')" \
  "$(awk -v k="${mem_of[plain,steps]}" 'BEGIN { print k / 1024 }')" \
  "$(awk -v k="${mem_of[plain,steps]}" -v s="$big" 'BEGIN { print k / 1024 / s }')"

if [ "$(wc -w <<< "$sizes")" -ge 2 ]; then
  small_size=${sizes%% *}
  printf '\n| %s/%s time | ' "$big" "$small_size"
  for t in "${tools[@]}"; do printf '%s | ' "${label[$t]}"; done
  printf '\n|---|'
  for t in "${tools[@]}"; do printf -- '---:|'; done
  printf '\n'
  for loc in "${locales[@]}"; do
    printf '| %s | ' "$loc"
    for t in "${tools[@]}"; do
      awk -v a="${time_of[$big,$loc,$t]}" -v b="${time_of[$small_size,$loc,$t]}" \
        'BEGIN { printf "%.2f | ", a / b }'
    done
    printf '\n'
  done
fi

# The goals, at the largest size; every ratio from this run's medians.
printf '\nGoals at %s MiB:\n' "$big"
check() {  # description, value, op, limit
  if awk -v v="$2" -v l="$4" -v op="$3" 'BEGIN { exit !((op == "<=") ? v <= l : v >= l) }'; then
    printf '  met     %-58s %.2f %s %s\n' "$1" "$2" "$3" "$4"
  else
    printf '  MISSED  %-58s %.2f %s %s\n' "$1" "$2" "$3" "$4"
  fi
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a / b }'; }
peak() { awk -v k="${mem_of[$big,$1,$2]}" -v s="$big" 'BEGIN { printf "%.4f", k / 1024 / s }'; }
C=${time_of[$big,C,strip]}
G=${time_of[$big,zh_CN.GBK,strip]}
check "tarvelin-strip, C: times the time of cat" "$(ratio "$C" "${time_of[$big,C,cat]}")" "<=" 1.6
check "tarvelin-strip, GBK: times the time of cat" \
  "$(ratio "$G" "${time_of[$big,zh_CN.GBK,cat]}")" "<=" 1.6
check "tarvelin-strip, GBK: times faster than mawk" \
  "$(ratio "${time_of[$big,zh_CN.GBK,mawk]}" "$G")" ">=" 5
for loc in "${locales[@]}"; do
  check "steps (open+save), $loc: times the time of a durable copy" \
    "$(ratio "${time_of[$big,$loc,steps]}" "${time_of[$big,$loc,copy]}")" "<=" 1.25
done
check "steps (open+save), nothing to cut: times a durable copy" \
  "$(ratio "${time_of[plain,steps]}" "${time_of[plain,copy]}")" "<=" 1.25
# Memory: the steps hold the whole converted text, in the file's own bytes, so at most the
# input when nothing is cut; tarvelin-strip holds a few pieces whatever the input's size.
check "steps (open+save), nothing to cut: peak memory / input" \
  "$(awk -v k="${mem_of[plain,steps]}" -v s="$big" 'BEGIN { printf "%.4f", k / 1024 / s }')" "<=" 1.1
for loc in "${locales[@]}"; do
  check "steps (open+save), $loc: peak memory / input" "$(peak "$loc" steps)" "<=" 1.1
  check "tarvelin-strip, $loc: peak memory / input" "$(peak "$loc" strip)" "<=" 0.05
done

printf '\n| size | syntax | tarvelin-strip s | MB/s | cat s | × cat | peak MiB |\n'
printf '|---|---|---:|---:|---:|---:|---:|\n'
for s in $sizes; do
  for sy in "${syntaxes[@]}"; do
    awk -v s="$s" -v sy="$sy" -v tm="${gas_time[$s,$sy,strip]}" -v ct="${gas_time[$s,$sy,cat]}" \
      -v kib="${gas_mem[$s,$sy,strip]}" 'BEGIN {
        printf "| %d MiB | %s | %.3f | %.0f | %.3f | %.2f | %.1f |\n", s, sy, tm,
          s * 1.048576 / tm, ct, tm / ct, kib / 1024 }'
  done
done
printf '\nOne block comment of %s MiB: peak %.1f MiB; one line of %s MiB: peak %.1f MiB.\n' \
  "$big" "$(awk -v k="${gas_mem[$(basename "$block_input")]}" 'BEGIN { print k / 1024 }')" \
  "$big" "$(awk -v k="${gas_mem[$(basename "$line_input")]}" 'BEGIN { print k / 1024 }')"
printf '\nGoals of the GNU syntaxes at %s MiB:\n' "$big"
for sy in "${syntaxes[@]}"; do
  check "tarvelin-strip --syntax=$sy: times the time of cat" \
    "$(ratio "${gas_time[$big,$sy,strip]}" "${gas_time[$big,$sy,cat]}")" "<=" 1.5
  check "tarvelin-strip --syntax=$sy: peak memory / input" \
    "$(awk -v k="${gas_mem[$big,$sy,strip]}" -v s="$big" 'BEGIN { printf "%.4f", k / 1024 / s }')" "<=" 0.05
done
for f in "$block_input" "$line_input"; do
  check "tarvelin-strip --syntax=gas-x86, $(basename "$f"): peak memory / input" \
    "$(awk -v k="${gas_mem[$(basename "$f")]}" -v s="$big" 'BEGIN { printf "%.4f", k / 1024 / s }')" "<=" 0.05
done
