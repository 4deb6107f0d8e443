#!/usr/bin/env bash
# Times the band splitter at every sample type against the 16-bit split (bench/typed_bands.cpp),
# built against the engine of a build directory (PCM_BUILD, default build-x), and its peak memory
# of the run. Usage: bench/typed_bands.sh [SECONDS] [LEVELS], or bench/typed_bands.sh split s16|s32|f64
# LEVELS IN.raw OUTDIR to split a raw mono file into layer files.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${PCM_BUILD:-$top/build-x}
[ -n "${PCM_BENCH_NO_BUILD:-}" ] || cmake --build "$build" -j2 --target engine >/dev/null
libs=(engine/libengine.a filters/libfilters.a pcmgain/libpcmgain_lib.a pcmbands/libpcmbands_lib.a
      pcmstretch/libpcmstretch_lib.a frame/libframe.a)
out="$build/bench/typed_bands"
mkdir -p "$build/bench"
c++ -std=c++20 -O2 -Wall -Wextra -I"$top/engine" -I"$top/frame" -I"$top/filters" -I"$top/pcmbands" \
  "$top/bench/typed_bands.cpp" "${libs[@]/#/$build/}" -lpthread -o "$out"
if [ "${1:-}" = split ]; then
  "$out" "$@"
else
  /usr/bin/time -f 'peak memory %M KiB' "$out" "${1:-60}" "${2:-3}"
fi
