#!/usr/bin/env bash
# Runs all five programs of the suite on samples/sample.raw, prints a table of the files they wrote and
# the commands to listen to them. Where sox is installed it also writes a WAV copy beside each RAW file.
# The sample is mono 16-bit signed little-endian PCM at 22050 Hz.
#
#   PCM_BIN   where the built programs are (default: build/bin)
#   PCM_DEMO  the folder for the results (default: demo-output); it is emptied first
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=$(cd "${PCM_BIN:-$top/build/bin}" && pwd)
out=${PCM_DEMO:-$top/demo-output}
rate=22050
raw_format=(-t raw -r "$rate" -e signed-integer -b 16 -c 1 -L)

for name in pcmsmooth pcmdetail pcmgain pcmstretch pcmbands; do
  [ -x "$bin/$name" ] || { echo "demo: $bin/$name is not built (run make build)" >&2; exit 1; }
done

rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
cp "$top/samples/sample.raw" "$out/sample.raw"
cd "$out"   # relative names: an argument that starts with '/' would be read as an option

run() {  # run NAME ARGS...: runs a program, keeping its console output in NAME.log
  local name=$1
  shift
  printf '  %-46s' "$name $*"
  if "$bin/$name" "$@" </dev/null >"$name.log" 2>&1; then
    echo "ok"
  else
    echo "FAILED"
    cat "$name.log"
    exit 1
  fi
}

echo "Running the suite on sample.raw (mono, 16-bit, $rate Hz) in $out:"
run pcmsmooth  -i sample.raw -o smooth.raw -z 40
run pcmdetail  -i sample.raw -o detail.raw -z 40
run pcmgain    -i sample.raw -o gain.raw -a 0.5
run pcmstretch -I sample.raw -O stretch.raw -C 1
run pcmbands   -i sample.raw -l 3 -c 1

# A 40-byte cycle of this mono stream is 20 samples: 22050 / 20 = 1102 Hz.
declare -A holds=(
  [sample.raw]="the input: a spoken sentence, then a plucked melody"
  [smooth.raw]="pcmsmooth -z 40: cycles under 40 bytes (above ~1100 Hz) flattened"
  [detail.raw]="pcmdetail -z 40: only those short cycles, the rest taken out"
  [gain.raw]="pcmgain -a 0.5: loudness evened out over 1000-byte blocks"
  [stretch.raw]="pcmstretch: every wave cycle twice, same pitch, twice as long"
  [output0.raw]="pcmbands level 0: the sample smoothed by its own cycle lengths"
  [output1.raw]="pcmbands level 1: output0 smoothed again"
  [output2.raw]="pcmbands level 2: what is left after three layers"
  [cut0.raw]="pcmbands layer 0: sample - output0, the shortest cycles"
  [cut1.raw]="pcmbands layer 1: output0 - output1"
  [cut2.raw]="pcmbands layer 2: output1 - output2"
)
files=(sample.raw smooth.raw detail.raw gain.raw stretch.raw output0.raw output1.raw output2.raw
       cut0.raw cut1.raw cut2.raw)

samples_of() { od -An -v -td2 -w2 --endian=little "$1"; }
peak_of() {  # the largest sample magnitude of a RAW file
  samples_of "$1" | awk '{ m = $1 < 0 ? -$1 : $1; if (m > p) p = m } END { print p + 0 }'
}

echo
printf '  %-12s %9s %7s %6s  %s\n' file bytes seconds peak "what it holds"
for file in "${files[@]}"; do
  bytes=$(stat -c %s "$file")
  seconds=$(awk -v b="$bytes" -v r="$rate" 'BEGIN { printf "%.2f", b / (2 * r) }')
  printf '  %-12s %9d %7s %6d  %s\n' "$file" "$bytes" "$seconds" "$(peak_of "$file")" "${holds[$file]}"
done

# The smoothed layers of pcmbands are means of the sample's own values: none is louder than it.
samplepeak=$(peak_of sample.raw)
for file in output0.raw output1.raw output2.raw; do
  if [ "$(peak_of "$file")" -gt "$samplepeak" ]; then
    echo "  $file peaks above sample.raw ($(peak_of "$file") > $samplepeak)" >&2
    exit 1
  fi
done
echo "  checked: no pcmbands layer output0..output2 peaks above sample.raw ($samplepeak)"

# The layers of pcmbands add back up to the input, sample by sample in 16-bit arithmetic.
mismatch=$(paste <(samples_of cut0.raw) <(samples_of cut1.raw) <(samples_of cut2.raw) \
                 <(samples_of output2.raw) <(samples_of sample.raw) |
  awk '{ s = ($1 + $2 + $3 + $4) % 65536; if (s < 0) s += 65536; if (s >= 32768) s -= 65536
         if (s != $5) { print NR - 1; exit } }')
if [ -z "$mismatch" ]; then
  echo "  checked: cut0 + cut1 + cut2 + output2 give back sample.raw in every sample"
else
  echo "  cut0 + cut1 + cut2 + output2 differ from sample.raw at sample $mismatch" >&2
  exit 1
fi

echo
if command -v sox >/dev/null; then
  for file in "${files[@]}"; do
    sox -D "${raw_format[@]}" "$file" "${file%.raw}.wav"
  done
  echo "WAV copies are beside the RAW files. To listen:"
  for file in "${files[@]}"; do
    echo "  play $out/${file%.raw}.wav"
  done
  echo "  (or any player: ffplay -nodisp -autoexit $out/smooth.wav)"
else
  echo "To listen, turn a result into WAV (install sox to get the copies made for you):"
  for file in "${files[@]}"; do
    echo "  ffmpeg -f s16le -ar $rate -ac 1 -i $out/$file ${file%.raw}.wav"
  done
  echo "  sox ${raw_format[*]} $out/smooth.raw smooth.wav"
fi
