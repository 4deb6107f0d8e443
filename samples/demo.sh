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

for name in pcmsmooth pcmdetail pcmgain pcmstretch pcmbands pcmsuite; do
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

# pcmsuite on a WAV made from the sample: a 44-byte header (16-bit PCM, mono, 22050 Hz) before its bytes.
le() {  # le VALUE BYTES: VALUE as BYTES little-endian bytes
  local i
  for ((i = 0; i < $2; i++)); do printf "\\x$(printf %02x $((($1 >> (8 * i)) & 255)))"; done
}
wav_from_raw() {
  local bytes
  bytes=$(stat -c %s "$1")
  { printf 'RIFF'; le $((36 + bytes)) 4; printf 'WAVEfmt '; le 16 4; le 1 2; le 1 2; le "$rate" 4; le $((2 * rate)) 4
    le 2 2; le 16 2; printf 'data'; le "$bytes" 4; cat "$1"; } > "$2"
}
wav_from_raw sample.raw sample.wav

echo
echo "pcmsuite on sample.wav (widths in samples per channel: 20 samples are pcmsmooth's 40 bytes):"
suite() {  # suite ARGS...: runs pcmsuite, which is quiet when all is well
  printf '  %-70s' "pcmsuite $*"
  if "$bin/pcmsuite" "$@" </dev/null >pcmsuite.log 2>&1; then echo "ok"; else echo "FAILED"; cat pcmsuite.log; exit 1; fi
}
suite smooth --width 20 sample.wav suite-smooth.wav
suite detail --width 20 sample.wav suite-detail.flac
suite gain --amplitude 0.5 --max-gain 12 sample.wav suite-gain.wav
suite stretch sample.wav suite-stretch.wav
suite bands --levels 3 sample.wav
if command -v sox >/dev/null; then
  printf '  %s\n  %-70s' "sox sample.wav -t wav - | pcmsuite smooth --width 1ms - - |" "  sox -t wav - suite-pipe.flac"
  sox sample.wav -t wav - | "$bin/pcmsuite" smooth --width 1ms - - | sox -t wav - suite-pipe.flac && echo "ok"
fi
echo
"$bin/pcmsuite" info sample.wav suite-*.wav suite-*.flac sample.bands/*.wav | sed 's/^/  /'
if "$bin/pcmsuite" smooth --width 20 sample.wav - --type raw | cmp -s - smooth.raw; then
  echo "  checked: pcmsuite smooth --width 20 gives the samples of pcmsmooth -z 40"
else
  echo "  pcmsuite smooth --width 20 differs from pcmsmooth -z 40" >&2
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
