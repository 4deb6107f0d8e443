#!/usr/bin/env bash
# Times smooth, detail and gain over 16-bit, 32-bit and double samples beside the 16-bit
# processors (bench/typed_window.cpp), on one core, then the peak memory of a double smooth. BENCH_BUILD names the build folder (build);
# the arguments go to the program: millions of samples (8) and widths (100 2000 100000).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$top/build}
cmake --build "$build" -j2 --target typed_window >/dev/null
taskset -c 0 "$build/bench/typed_window" "$@"
# What a double smooth holds: a window of 2^20 samples in memory, one of 2^26 past the memory bound
# (in the temporary file).
"$build/bench/typed_window" --memory $((1 << 20)) 8
"$build/bench/typed_window" --memory $((1 << 26)) 80
