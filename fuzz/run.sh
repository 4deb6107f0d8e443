#!/usr/bin/env bash
# Runs every fuzz target for FUZZ_SECONDS (default 60) each, growing its corpus in
# fuzz/corpus/<target> (then merged down to the inputs that add coverage), and prints the
# executions and findings of each. Needs clang.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-60}
build="$top/build-fuzz"
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPCM_FUZZ=ON -DPCM_SANITIZE=ON \
  -DPCM_WERROR=OFF -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
targets=$(cd "$top/fuzz" && ls *_fuzz.cpp | sed 's/_fuzz\.cpp$//')
for t in $targets; do cmake --build "$build" -j 2 --target "fuzz_$t" >/dev/null; done

mkdir -p "$build/findings"
printf '%-22s %12s  %s\n' target executions findings
for t in $targets; do
  corpus="$top/fuzz/corpus/$t"
  mkdir -p "$corpus"
  log="$build/findings/$t.log"
  status=0
  "$build/fuzz/fuzz_$t" "$corpus" -max_total_time="$seconds" -max_len=4096 -timeout=10 -close_fd_mask=3 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$t-" >"$log" 2>&1 || status=$?
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{print $2}' || true)
  found=$(find "$build/findings" -name "$t-*" | wc -l)
  # Keep the stored corpus small: only the inputs that add coverage.
  rm -rf "$corpus.min" && mkdir "$corpus.min"
  "$build/fuzz/fuzz_$t" -merge=1 "$corpus.min" "$corpus" >/dev/null 2>&1 && rm -rf "$corpus" && mv "$corpus.min" "$corpus"
  rm -rf "$corpus.min"
  printf '%-22s %12s  %s\n' "$t" "${runs:-?}" "$([ "$status" -eq 0 ] && echo none || echo "$found artifact(s), see $log")"
done
