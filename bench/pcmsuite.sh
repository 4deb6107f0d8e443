#!/usr/bin/env bash
# Times pcmsuite on a 16-bit WAV of the benchmark's signal against the matching RAW program on the
# RAW of the same samples, beside cp of the RAW, mono and then the same bytes read as stereo.
# BENCH_MB sets the size (default 256), BENCH_RUNS the runs (3), PCM_BUILD the build directory. Needs sox to write the WAV header.
# Not part of the tests: run it by hand, `bash bench/pcmsuite.sh`, after `make build`.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${PCM_BUILD:-$top/build}   # the build directory
bin="$build/bin"
. "$top/bench/timing.sh"
bench_input "$build"
rel=$(basename "$input")
# row LABEL SUITE-ARGS -- RAW-PROGRAM-ARGS: medians of pcmsuite, of the RAW program and of cp, taken in turn.
row() {
  local label=$1 suite=() program=() s r c ss=() rs=() cs=()
  shift
  while [ "$1" != "--" ]; do suite+=("$1"); shift; done
  shift
  program=("$@")
  for _ in $(seq "$runs"); do
    cs+=("$(seconds cp "$rel" copy.raw)")
    rs+=("$(seconds "${program[@]}")")
    ss+=("$(seconds "$bin/pcmsuite" "${suite[@]}")")
  done
  s=$(printf '%s\n' "${ss[@]}" | median)
  r=$(printf '%s\n' "${rs[@]}" | median)
  c=$(printf '%s\n' "${cs[@]}" | median)
  printf '| %-34s | %8.3f | %8.3f | %6.3f | %6.2fx |\n' "$label" "$s" "$r" "$c" "$(awk -v s="$s" -v r="$r" 'BEGIN { print s / r }')"
}

echo "Input: $mb MiB of 16-bit samples as WAV (pcmsuite) and RAW (the RAW program), median of $runs runs."
echo
echo "| pcmsuite command (channels)        | pcmsuite | RAW prog |   cp   | ratio   |"
echo "|------------------------------------|----------|----------|--------|---------|"
for channels in 1 2; do
  wav="input-$mb-$channels.wav"
  [ -f "$wav" ] || sox -t raw -r 44100 -e signed-integer -b 16 -L -c "$channels" "$rel" "$wav"
  for w in 10 1000 100000; do
    row "smooth --width $w ($channels)" smooth --width "$w" "$wav" out.wav -- "$bin/pcmsmooth" -i "$rel" -o out.raw -z $((2 * w))
  done
  row "detail --width 1000 ($channels)" detail --width 1000 "$wav" out.wav -- "$bin/pcmdetail" -i "$rel" -o out.raw -z 2000
  row "gain --amplitude 0.5 ($channels)" gain --amplitude 0.5 "$wav" out.wav -- "$bin/pcmgain" -i "$rel" -o out.raw -a 0.5
  row "stretch ($channels)" stretch "$wav" out.wav -- "$bin/pcmstretch" -I "$rel" -O out.raw -C "$channels"
  row "bands --levels 2 ($channels)" bands --levels 2 --out-dir bands "$wav" -- "$bin/pcmbands" -i "$rel" -l 2 -c "$channels"
done
rm -rf out.wav out.raw copy.raw bands output*.raw cut*.raw level.map
