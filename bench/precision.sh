#!/usr/bin/env bash
# Each command at each precision: the same recording (BENCH_PRECISION_MINUTES of stereo 48 kHz,
# default 10) as 16-bit, 24-bit and float WAV, each command's CPU time (user + system) and peak
# memory, written to a WAV file at the input's own depth; the float and 24-bit rows beside the 16-bit
# one as a ratio per sample. sox's and ffmpeg's nearest commands on the 24-bit file where installed.
# PCM_BUILD sets the build directory.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${PCM_BUILD:-$top/build}
minutes=${BENCH_PRECISION_MINUTES:-10}
suite="$build/bin/pcmsuite"
data="$top/bench/data"
mkdir -p "$data"
base="$data/precision-${minutes}m"
[ -f "$base-16.wav" ] || { sox -n -r 48000 -c 2 -b 16 "$base-part.wav" synth "$((minutes * 60))" pinknoise tremolo 3 60 vol 0.5 &&
  mv "$base-part.wav" "$base-16.wav"; }
[ -f "$base-24.wav" ] || sox "$base-16.wav" -b 24 "$base-24.wav"
[ -f "$base-float.wav" ] || sox "$base-16.wav" -e floating-point -b 32 "$base-float.wav"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# cpu COMMAND...: "seconds peakMiB" of one run (user + system time)
cpu() {
  /usr/bin/time -f '%U %S %M' "$@" 2>&1 >/dev/null | tail -1 | awk '{ printf "%.2f %.0f\n", $1 + $2, $3 / 1024 }'
}

echo "Input: $minutes minutes of stereo 48 kHz; output a WAV file at the input's depth."
echo
echo "| command              | 16-bit s | 24-bit s (x) | float s (x) | peak MiB 16/24/float |"
echo "|----------------------|----------|--------------|-------------|----------------------|"
for command in "smooth --width 2ms" "detail --width 2ms" "gain" "stretch" "bands --levels 2"; do
  declare -A secs=() peak=()
  for depth in 16 24 float; do
    # shellcheck disable=SC2086
    if [ "${command%% *}" = bands ]; then
      read -r s m < <(cpu "$suite" $command --out-dir "$out/layers-$depth" "$base-$depth.wav")
    else
      read -r s m < <(cpu "$suite" $command "$base-$depth.wav" "$out/out-$depth.wav")
    fi
    secs[$depth]=$s
    peak[$depth]=$m
  done
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
  printf '| %-20s | %8s | %5s (%4s) | %5s (%4s) | %6s/%s/%s |\n' "$command" "${secs[16]}" "${secs[24]}" \
    "$(ratio "${secs[24]}" "${secs[16]}")" "${secs[float]}" "$(ratio "${secs[float]}" "${secs[16]}")" \
    "${peak[16]}" "${peak[24]}" "${peak[float]}"
done
echo
if command -v sox >/dev/null; then
  echo "sox lowpass 1000 on the 24-bit file: $(cpu sox "$base-24.wav" "$out/sox.wav" lowpass 1000) (s, peak MiB)"
  echo "sox norm on the 24-bit file:         $(cpu sox "$base-24.wav" "$out/sox.wav" norm) (s, peak MiB)"
fi
if command -v ffmpeg >/dev/null; then
  echo "ffmpeg lowpass on the 24-bit file:   $(cpu ffmpeg -v error -y -i "$base-24.wav" -af lowpass=f=1000 -c:a pcm_s24le "$out/ff.wav") (s, peak MiB)"
  echo "ffmpeg dynaudnorm on the 24-bit file: $(cpu ffmpeg -v error -y -i "$base-24.wav" -af dynaudnorm -c:a pcm_s24le "$out/ff.wav") (s, peak MiB)"
fi
