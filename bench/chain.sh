#!/usr/bin/env bash
# A chain of smooth, gain and stretch on a long stereo 48 kHz recording (BENCH_CHAIN_MINUTES, default
# 60): one pcmsuite chain, the same three effects as a pipe of three pcmsuite processes, and the
# nearest chains of sox (lowpass, norm, tempo) and ffmpeg (lowpass, dynaudnorm, atempo) where they are
# installed; wall time and peak memory of each (the largest process of a pipe), then the chain's peak
# memory by its length. The audio goes to /dev/null as WAV. PCM_BUILD sets the build directory.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${PCM_BUILD:-$top/build}
minutes=${BENCH_CHAIN_MINUTES:-60}
suite="$build/bin/pcmsuite"
data="$top/bench/data"
mkdir -p "$data"
input="$data/chain-${minutes}m.wav"
[ -f "$input" ] || { sox -n -r 48000 -c 2 -b 16 "$data/part-chain.wav" synth "$((minutes * 60))" pinknoise tremolo 3 60 vol 0.5 &&
  mv "$data/part-chain.wav" "$input"; }

# run LABEL COMMAND: seconds and peak MiB of a shell command line (every process of a pipe measured)
run() {
  local label=$1 line=$2 log
  log=$(mktemp)
  local start end
  start=$(date +%s.%N)
  bash -c "$line" 2>"$log" >/dev/null || { echo "| $label | failed: $(tail -1 "$log") |"; rm -f "$log"; return; }
  end=$(date +%s.%N)
  local peak
  peak=$(grep -o 'peak [0-9]*' "$log" | awk '{ if ($2 > m) m = $2 } END { printf "%.0f", m / 1024 }')
  printf '| %-44s | %8.1f | %8s |\n' "$label" "$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" "$peak"
  rm -f "$log"
}
t="/usr/bin/time -f 'peak %M'"

echo "Input: $minutes minutes of stereo 48 kHz 16-bit WAV ($(du -m "$input" | cut -f1) MiB); output to /dev/null."
echo
echo "| command                                      | time (s) | peak MiB |"
echo "|----------------------------------------------|----------|----------|"
run "pcmsuite smooth : gain : stretch (one run)" \
  "$t $suite smooth --width 2ms : gain --max-gain 12 : stretch --factor 1.5 --type wav $input - >/dev/null"
run "three pcmsuite processes in a pipe" \
  "$t $suite smooth --width 2ms --type wav $input - | $t $suite gain --max-gain 12 - - | $t $suite stretch --factor 1.5 - - >/dev/null"
if command -v sox >/dev/null; then
  run "sox lowpass 500 norm tempo 0.667" "$t sox $input -t wav - lowpass 500 norm tempo 0.667 >/dev/null"
fi
if command -v ffmpeg >/dev/null; then
  run "ffmpeg lowpass, dynaudnorm, atempo" \
    "$t ffmpeg -v error -i $input -af lowpass=f=500,dynaudnorm,atempo=0.667 -f wav - >/dev/null"
fi
echo
echo "| chain length | peak MiB |"
echo "|--------------|----------|"
chain="smooth --width 2ms"
for length in 1 2 3; do
  [ "$length" = 2 ] && chain="$chain : gain --max-gain 12"
  [ "$length" = 3 ] && chain="$chain : stretch --factor 1.5"
  # shellcheck disable=SC2086
  peak=$( { /usr/bin/time -f '%M' "$suite" $chain --type raw "$input" - 2>&1 >/dev/null; } | tail -1 )
  printf '| %12s | %8.0f |\n' "$length" "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')"
done
