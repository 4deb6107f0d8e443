#!/usr/bin/env bash
# Peak memory (maximum resident set, /usr/bin/time) of pcmsuite on inputs made to blow it up: bands
# over many channels or many levels, and smooth / detail with a width beyond the stream, read
# from a pipe that never ends (/dev/zero, stopped after BENCH_SECONDS, default 20) and from a file.
# Each row gives the exit code too: a split beyond the memory budget is refused (exit 1) at once.
# PCM_BUILD sets the build directory, PCM_BASE_BIN a second pcmsuite's folder to measure beside.
# Not part of the tests: `make bench` runs it, or by hand `bash bench/hostile_memory.sh` after `make build`.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${PCM_BUILD:-$top/build}")
base=${PCM_BASE_BIN:+$(realpath "$PCM_BASE_BIN")}
seconds=${BENCH_SECONDS:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

head -c 8192 /dev/urandom > many.raw                                     # 4 frames of 1024 channels
sox -n -r 44100 -c 2 -b 16 noise.wav synth 5 pinknoise                   # 5 s of stereo noise
sox -n -r 44100 -c 2 -b 16 three.wav trim 0 3s                           # 3 stereo frames

rows=(
  "bands --channels 1024 --levels 2 -d out many.raw"
  "bands --channels 1024 --levels 1 -d out many.raw"
  "bands --levels 1000 -d out three.wav"
  "bands --levels 512 -d out noise.wav"
  "bands --levels 2 -d out noise.wav"
  "smooth --width 1099511627776 noise.wav out.wav"
  "zero:smooth --type raw --channels 2 --width 1099511627776 - -"
  "zero:detail --type raw --channels 2 --width 1099511627776 - -"
)

# measure PROGRAM ROW: "MiB, exit code"
measure() {
  local program=$1 row=$2
  rm -rf out out.wav
  if [[ $row == zero:* ]]; then
    # shellcheck disable=SC2086
    /usr/bin/time -o time.txt -f '%M %x' timeout "$seconds" "$program" ${row#zero:} < /dev/zero > /dev/null 2>&1
  else
    # shellcheck disable=SC2086
    /usr/bin/time -o time.txt -f '%M %x' "$program" $row > /dev/null 2>&1
  fi
  tail -1 time.txt | awk '{ printf "%6.0f MiB, exit %s", $1 / 1024, $2 }'
}

printf '| %-74s | %-18s |' run pcmsuite
[ -n "$base" ] && printf ' %-18s |' base
echo
for row in "${rows[@]}"; do
  printf '| %-74s | %s |' "${row#zero:}$([[ $row == zero:* ]] && echo " < /dev/zero (${seconds} s)")" "$(measure "$build/bin/pcmsuite" "$row")"
  [ -n "$base" ] && printf ' %s |' "$(measure "$base/pcmsuite" "$row")"
  echo
done
