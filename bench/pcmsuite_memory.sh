#!/usr/bin/env bash
# Peak memory (maximum resident set, /usr/bin/time -v) of every pcmsuite command on long stereo
# 48 kHz recordings, read from a file and from a pipe, in WAV and FLAC; the audio goes to a pipe
# (RAW) so that no disk is filled with it; the pipe is one by name (bash's <(cat FILE)). BENCH_HOURS sets the lengths (default "1 3"), PCM_BUILD
# the build directory, PCM_BASE_BIN a second pcmsuite's folder to measure beside (e.g. an older
# build). The recordings (about 0.7 GB an hour as WAV) are made once in bench/data with sox.
# Not part of the tests: run by `make bench`, or by hand after `make build`.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${PCM_BUILD:-$top/build}
hours=${BENCH_HOURS:-1 3}
base=${PCM_BASE_BIN:-}
data="$top/bench/data"
mkdir -p "$data"
cd "$data"

recording() {  # recording HOURS EXT: a stereo 48 kHz recording of HOURS hours, made once
  local name="long-$1h.$2"
  # Made under a temporary name, so that an interrupted run leaves no half recording behind.
  [ -f "$name" ] || { sox -n -r 48000 -c 2 -b 16 "part-$name" synth "$(($1 * 3600))" pinknoise tremolo 3 60 vol 0.5 &&
    mv "part-$name" "$name"; }
  echo "$name"
}

commands=("smooth --width 2ms" "detail --width 40" "gain --amplitude 0.5" "stretch" "bands --levels 2")
printf '| %-22s | %-4s | %-4s |' command fmt in
for h in $hours; do printf ' %5sh MiB |' "$h"; [ -n "$base" ] && printf ' base %sh |' "$h"; done
echo
for c in "${commands[@]}"; do
  for ext in wav flac; do
    for way in file pipe; do
      printf '| %-22s | %-4s | %-4s |' "$c" "$ext" "$way"
      for h in $hours; do
        file=$(recording "$h" "$ext")
        # shellcheck disable=SC2086
        if [[ $c == bands* ]]; then
          args=($c --out-dir "$data/bands-out"); out=()
        else
          args=($c --type raw); out=(-)
        fi
        measure() {
          local program=$1 kib
          if [ "$way" = pipe ]; then  # a pipe by name, so that --type names only the output
            kib=$( { /usr/bin/time -f '%M' "$program" "${args[@]}" <(cat "$file") "${out[@]}" 2>&1 >/dev/null; } | tail -1 )
          else
            kib=$( { /usr/bin/time -f '%M' "$program" "${args[@]}" "$file" "${out[@]}" 2>&1 >/dev/null; } | tail -1 )
          fi
          awk -v k="$kib" 'BEGIN { printf "%.0f", k / 1024 }'
        }
        printf ' %9s |' "$(measure "$build/bin/pcmsuite")"
        [ -n "$base" ] && printf ' %7s |' "$(measure "$base/pcmsuite")"
      done
      echo
    done
  done
done
rm -rf "$data/bands-out"
