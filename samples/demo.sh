#!/usr/bin/env bash
# Runs every program of the suite that is built on samples/sample.raw and writes the results to
# demo-output/. The sample is mono 16-bit signed little-endian PCM at 22050 Hz.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin="$top/build/bin"
out="$top/demo-output"
rate=22050
rm -rf "$out"
mkdir -p "$out"
cp "$top/samples/sample.raw" "$out/sample.raw"
cd "$out"   # relative names: an argument that starts with '/' would be read as an option

ran=()
run() {  # run NAME RESULT ARGS...: runs a built program, keeping its console output in NAME.log
  local name=$1 result=$2
  shift 2
  [ -x "$bin/$name" ] || return 0
  echo "== $name $*"
  "$bin/$name" "$@" </dev/null >"$name.log" 2>&1 || { cat "$name.log"; echo "$name failed"; exit 1; }
  tail -n 2 "$name.log"
  ran+=("$result")
}

run pcmsmooth smooth.raw  -i sample.raw -o smooth.raw -z 40
run pcmdetail detail.raw  -i sample.raw -o detail.raw -z 40
run pcmgain   gain.raw    -i sample.raw -o gain.raw -a 0.5
run pcmstretch stretch.raw -I sample.raw -O stretch.raw -C 1
run pcmbands  output2.raw -i sample.raw -l 3 -c 1

echo
echo "Results are in $out:"
ls -l "$out" | awk 'NR > 1 && $NF ~ /\.raw$/ { printf "  %-14s %9d bytes\n", $NF, $5 }'
echo
echo "To listen, turn a result into WAV with sox or ffmpeg, for example:"
first=${ran[0]:-smooth.raw}
echo "  sox -t raw -r $rate -e signed-integer -b 16 -c 1 -L $out/$first ${first%.raw}.wav"
echo "  ffmpeg -f s16le -ar $rate -ac 1 -i $out/$first ${first%.raw}.wav"
