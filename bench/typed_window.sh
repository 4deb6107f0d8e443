#!/usr/bin/env bash
# Times smooth, detail and gain over 16-bit, 32-bit and double samples beside the 16-bit
# processors (bench/typed_window.cpp), on one core. BENCH_BUILD names the build folder (build);
# the arguments go to the program: millions of samples (8) and widths (100 2000 100000).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$top/build}
cmake --build "$build" -j2 --target typed_window >/dev/null
exec taskset -c 0 "$build/bench/typed_window" "$@"
