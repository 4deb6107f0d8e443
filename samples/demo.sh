#!/usr/bin/env bash
# Runs the suite on samples/sample.raw: the five RAW programs, pcmsuite on a WAV made from the sample
# (files, a pipe and a batch run), and the Python module on the sample; prints a table of the files
# they wrote and checks their samples against each other. The last line says whether every check
# passed (`demo: N checks passed`, or `demo: F of N checks failed` and exit code 1). sox and ffmpeg
# are used when installed (WAV copies of the RAW results, decoding pcmsuite's FLAC); a step without
# them says what it skipped. The sample is mono 16-bit signed little-endian PCM at 22050 Hz.
#
#   PCM_BUILD  the build folder (default: build): its bin/ holds the programs, python/ the module
#   PCM_DEMO   the folder for the results (default: demo-output); it is emptied first
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${PCM_BUILD:-$top/build}" && pwd) || exit 1
bin=$build/bin
out=${PCM_DEMO:-$top/demo-output}
rate=22050
raw_format=(-t raw -r "$rate" -e signed-integer -b 16 -c 1 -L)

for name in pcmsmooth pcmdetail pcmgain pcmstretch pcmbands pcmsuite; do
  [ -x "$bin/$name" ] || { echo "demo: $bin/$name is not built (run make demo)" >&2; exit 1; }
done

rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
cp "$top/samples/sample.raw" "$out/sample.raw"
cd "$out" || exit 1   # relative names: an argument that starts with '/' would be read as an option
mkdir check  # files made only to be compared with the results

# A path as the user types it from the clone's top folder.
shown() { case "$1" in "$top"/*) echo "${1#"$top"/}" ;; *) echo "$1" ;; esac; }

checks=0
failures=0
skipped=()
passed() { checks=$((checks + 1)); }
failed() { checks=$((checks + 1)); failures=$((failures + 1)); }

# step LOG TEXT COMMAND...: runs COMMAND with its console output in LOG, printing TEXT and ok, or
# FAILED and the log.
step() {
  local log=$1 text=$2
  shift 2
  if [ ${#text} -gt 72 ]; then printf '  %s\n  %72s' "$text" ""; else printf '  %-72s' "$text"; fi
  if "$@" </dev/null >"$log" 2>&1; then
    echo "ok"
    passed
  else
    echo "FAILED"
    sed 's/^/    /' "$log"
    failed
  fi
}

# check TEXT COMMAND...: a check of the results, printed as `checked: TEXT` when COMMAND succeeds.
check() {
  local text=$1
  shift
  if "$@" >/dev/null 2>&1; then
    echo "  checked: $text"
    passed
  else
    echo "  FAILED:  $text" >&2
    failed
  fi
}

run() { local name=$1; shift; step "$name.log" "$name $*" "$bin/$name" "$@"; }

echo
echo "The RAW programs on sample.raw (mono, 16-bit, $rate Hz), in $(shown "$out")/:"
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
  [ -f "$file" ] || { printf '  %-12s %9s\n' "$file" missing; continue; }
  bytes=$(stat -c %s "$file")
  seconds=$(awk -v b="$bytes" -v r="$rate" 'BEGIN { printf "%.2f", b / (2 * r) }')
  printf '  %-12s %9d %7s %6d  %s\n' "$file" "$bytes" "$seconds" "$(peak_of "$file")" "${holds[$file]}"
done

# The smoothed layers of pcmbands are means of the sample's own values: none is louder than it.
samplepeak=$(peak_of sample.raw)
layers_within_peak() {
  local file
  for file in output0.raw output1.raw output2.raw; do
    [ -f "$file" ] && [ "$(peak_of "$file")" -le "$samplepeak" ] || return 1
  done
}
check "no pcmbands layer output0..output2 peaks above sample.raw ($samplepeak)" layers_within_peak

# The layers of pcmbands add back up to the input, sample by sample in 16-bit arithmetic.
layers_add_up() {
  local mismatch
  mismatch=$(paste <(samples_of cut0.raw) <(samples_of cut1.raw) <(samples_of cut2.raw) \
                   <(samples_of output2.raw) <(samples_of sample.raw) |
    awk '{ s = ($1 + $2 + $3 + $4) % 65536; if (s < 0) s += 65536; if (s >= 32768) s -= 65536
           if (NF != 5 || s != $5) { print NR - 1; exit } }') || return 1
  [ -z "$mismatch" ]
}
check "cut0 + cut1 + cut2 + output2 give back sample.raw in every sample" layers_add_up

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

suite() { step pcmsuite.log "pcmsuite $*" "$bin/pcmsuite" "$@"; }
pcmsuite_pipe() {  # a WAV through two pipes, into a FLAC file
  # shellcheck disable=SC2002 # the WAV comes down a pipe, as from a recorder or another program
  cat sample.wav | "$bin/pcmsuite" smooth --width 20 - - | "$bin/pcmsuite" gain --amplitude 0.5 --max-gain 12 - suite-pipe.flac
}
batch=(sample.wav suite-gain.wav suite-detail.flac)
batch_as_single_runs() {
  local file
  for file in "${batch[@]}"; do
    "$bin/pcmsuite" smooth --width 20 "$file" "check/$file" && cmp -s "batch/$file" "check/$file" || return 1
  done
}

echo
echo "pcmsuite on sample.wav (widths in samples per channel: 20 samples are pcmsmooth's 40 bytes):"
suite smooth --width 20 sample.wav suite-smooth.wav
suite detail --width 20 sample.wav suite-detail.flac
suite gain --amplitude 0.5 --max-gain 12 sample.wav suite-gain.wav
suite stretch sample.wav suite-stretch.wav
suite bands --levels 3 sample.wav
echo "  cat sample.wav | pcmsuite smooth --width 20 - - |"
step pipe.log "  pcmsuite gain --amplitude 0.5 --max-gain 12 - suite-pipe.flac" pcmsuite_pipe
step batch.log "pcmsuite smooth --width 20 --out-dir batch ${batch[*]}" \
  "$bin/pcmsuite" smooth --width 20 --out-dir batch "${batch[@]}"
echo
"$bin/pcmsuite" info sample.wav suite-*.wav suite-*.flac sample.bands/*.wav 2>&1 | sed 's/^/  /'
smooth_as_pcmsmooth() { "$bin/pcmsuite" smooth --width 20 sample.wav - --type raw | cmp -s - smooth.raw; }
pipe_as_files() {
  "$bin/pcmsuite" gain --amplitude 0.5 --max-gain 12 suite-smooth.wav check/files.flac &&
    cmp -s check/files.flac suite-pipe.flac
}
check "pcmsuite smooth --width 20 gives the samples of pcmsmooth -z 40" smooth_as_pcmsmooth
check "the pipe's FLAC is, byte for byte, the same two runs on files" pipe_as_files
check "each file of the batch run is, byte for byte, a run of that file alone" batch_as_single_runs

# The Python module, run as the user would from the clone's top folder.
python=$(sed -n 's/^Python3_EXECUTABLE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null)
python=${python:-/usr/bin/python3}
module_line="PYTHONPATH=$(shown "$build/python") $python"
code="import numpy, pcmsuite; s = numpy.fromfile('$(shown "$out")/sample.raw', '<i2'); \
pcmsuite.smooth(s, 20).astype('<i2').tofile('$(shown "$out")/python-smooth.raw')"
module_call() { (cd "$top" && PYTHONPATH=$(shown "$build/python") "$python" -c "$code"); }
echo
echo "The Python module (built into $(shown "$build/python")/) on sample.raw, from $top:"
step python.log "$module_line -c \"$code\"" module_call
check "pcmsuite.smooth(samples, 20) in Python gives the samples of pcmsmooth -z 40" cmp -s python-smooth.raw smooth.raw

# sox and ffmpeg, when installed: each reads pcmsuite's FLAC back to the samples pcmsuite wrote.
"$bin/pcmsuite" gain --amplitude 0.5 --max-gain 12 suite-smooth.wav check/pipe.raw >/dev/null 2>&1
wav_copies() {
  local file
  for file in "${files[@]}"; do sox -D "${raw_format[@]}" "$file" "${file%.raw}.wav" || return 1; done
}
echo
echo "sox and ffmpeg on the results:"
if command -v sox >/dev/null; then
  step sox.log "sox: WAV copies of the ${#files[@]} RAW results, beside them" wav_copies
  check "sox reads suite-pipe.flac as the samples pcmsuite wrote" \
    eval 'sox suite-pipe.flac -t raw - | cmp -s - check/pipe.raw'
else
  echo "  skipped: sox is not installed, so no WAV copies of the RAW results and no sox check"
  skipped+=(sox)
fi
if command -v ffmpeg >/dev/null; then
  check "ffmpeg reads suite-pipe.flac as the samples pcmsuite wrote" \
    eval 'ffmpeg -nostdin -v error -i suite-pipe.flac -f s16le - | cmp -s - check/pipe.raw'
else
  echo "  skipped: ffmpeg is not installed, so no ffmpeg check"
  skipped+=(ffmpeg)
fi

echo
if command -v sox >/dev/null; then
  echo "To listen: play $(shown "$out")/smooth.wav (each RAW result has its WAV copy; pcmsuite's are suite-*)"
else
  echo "To listen: any player on $(shown "$out")/suite-smooth.wav and the other suite-* files (with sox, WAV"
  echo "copies of the RAW results too)"
fi
echo "The Python module, from $top: $module_line (README, \"Python module\")"
note=""
if [ ${#skipped[@]} -gt 0 ]; then
  note=$(printf '%s, ' "${skipped[@]}")
  note="; skipped, not installed: ${note%, }"
fi
if [ "$failures" -eq 0 ]; then
  echo "demo: $checks checks passed$note"
else
  echo "demo: $failures of $checks checks failed$note"
  exit 1
fi
