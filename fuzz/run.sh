#!/usr/bin/env bash
# Runs the fuzz targets built in BUILD/fuzz on their seed corpora.
#   fuzz/run.sh smoke BUILD [SECONDS]       each target for a few seconds (make test)
#   fuzz/run.sh long  BUILD [RUNS] [JOBS]   each target for RUNS inputs in all, spread over
#                                           JOBS processes (make fuzz)
# New inputs that a run finds go to BUILD/corpus/TARGET, never into the seeds in the repo; a
# crash or a mismatch with the model leaves its input in BUILD/artifacts. Fails on any report.
set -uo pipefail

mode=${1:?mode}
build=${2:?build folder}
here=$(cd "$(dirname "$0")" && pwd)
targets=(whole_path strip)
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

passed=0
failed=0
for t in "${targets[@]}"; do
  exe=$build/fuzz/${t}_fuzzer
  work=$build/corpus/$t
  logs=$build/logs/$t
  mkdir -p "$work" "$logs" "$build/artifacts"
  rm -f "$logs"/*.log
  common=(-artifact_prefix="$build/artifacts/$t-" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1)
  pids=()
  if [ "$mode" = smoke ]; then
    "$exe" "${common[@]}" -max_total_time="${3:-4}" "$work" "$here/corpus/$t" >"$logs/0.log" 2>&1 &
    pids+=($!)
  else
    runs=${3:-10000000}
    jobs=${4:-4}
    each=$(( (runs + jobs - 1) / jobs ))
    for ((j = 0; j < jobs; ++j)); do
      "$exe" "${common[@]}" -runs="$each" -seed=$((j + 1)) "$work" "$here/corpus/$t" \
        >"$logs/$j.log" 2>&1 &
      pids+=($!)
    done
  fi
  ok=1
  for p in "${pids[@]}"; do wait "$p" || ok=0; done
  total=0
  for log in "$logs"/*.log; do
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    total=$((total + ${n:-0}))
    if grep -qE "ERROR: |runtime error|SUMMARY: |deadly signal|strip_fuzzer \(|whole_path_fuzzer: " "$log"; then ok=0; fi
  done
  if [ $ok = 1 ]; then
    echo "fuzz $t: $total inputs, no crash, no mismatch"
    passed=$((passed + 1))
  else
    echo "fuzz $t: FAILED after $total inputs; logs in $logs:"
    for log in "$logs"/*.log; do
      grep -E -A25 "ERROR: |runtime error|strip_fuzzer \(|whole_path_fuzzer: " "$log" | head -60
    done
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ $failed -eq 0 ]
