#!/usr/bin/env bash
# Times the stretcher at 16-bit, 32-bit and double precision beside the 16-bit processors, mono
# and stereo, factors 2 and 1.5. BENCH_BUILD names the build folder (default build), BENCH_FRAMES
# the frames (default 4000000); BENCH_CORES=1 pins the runs to one core.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$top/build}
. "$top/bench/timing.sh"
cmake --build "$build" -j2 --target typed_stretch >/dev/null
for channels in 1 2; do
  pinned "$build/bench/typed_stretch" "${BENCH_FRAMES:-4000000}" "$channels"
  echo
done
