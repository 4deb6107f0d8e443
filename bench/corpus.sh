#!/usr/bin/env bash
# Times pcmsuite over a corpus: one run over every file (--jobs 1 and 2) against a shell loop of one
# run per file, in files per second; then the Python module against the program on the same samples
# (the module on an array in memory, the program on the RAW file, both one transform of the whole).
# BENCH_FILES sets the files (default 200), BENCH_FRAMES their length (44100), BENCH_RUNS the runs (3),
# PCM_BUILD the build directory (its bin/ and python/). Not part of the tests: `make bench` runs it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${PCM_BUILD:-$top/build}
build=$(cd "$build" && pwd)
bin="$build/bin"
files=${BENCH_FILES:-200}
frames=${BENCH_FRAMES:-44100}
. "$top/bench/timing.sh"
runs=${BENCH_RUNS:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The corpus: stereo 16-bit WAVs of random samples.
PYTHONPATH="$build/python" /usr/bin/python3 - "$files" "$frames" <<'PY'
import sys, numpy as np, soundfile
rng = np.random.default_rng(1)
for n in range(int(sys.argv[1])):
    soundfile.write(f"{n:04}.wav", rng.integers(-20000, 20000, size=(int(sys.argv[2]), 2)).astype(np.int16), 44100, subtype="PCM_16")
PY
mkdir -p corpus && mv ./*.wav corpus/

loop() { for f in corpus/*.wav; do "$bin/pcmsuite" "$@" "$f" "out/$(basename "$f")"; done; }
row() {  # row LABEL COMMAND...: files per second, median of the runs
  local label=$1 ts=() t
  shift
  for _ in $(seq "$runs"); do
    rm -rf out && mkdir out
    ts+=("$(seconds "$@")")
  done
  t=$(printf '%s\n' "${ts[@]}" | median)
  printf '| %-46s | %8.3f | %9.1f |\n' "$label" "$t" "$(awk -v t="$t" -v n="$files" 'BEGIN { print n / t }')"
}

echo "Corpus: $files stereo WAV files of $frames frames, median of $runs runs."
echo
echo "| run                                            | seconds  | files / s |"
echo "|------------------------------------------------|----------|-----------|"
for cmd in "smooth --width 100" "gain" "stretch"; do
  # shellcheck disable=SC2086
  row "shell loop: pcmsuite $cmd" loop $cmd
  for jobs in 1 2; do
    # shellcheck disable=SC2086
    row "pcmsuite $cmd --jobs $jobs --out-dir" "$bin/pcmsuite" $cmd --jobs "$jobs" --out-dir out corpus/*.wav
  done
done

echo
echo "Python module against the program on the same samples: 64 Mi stereo frames (256 MiB), median of $runs runs."
echo
"$build/bench/make_bench_raw" 256 > big.raw
PYTHONPATH="$build/python" /usr/bin/python3 - "$bin/pcmsuite" "$runs" <<'PY'
import subprocess, sys, time
import numpy as np
import pcmsuite

program, runs = sys.argv[1], int(sys.argv[2])
samples = np.fromfile("big.raw", dtype="<i2").reshape(-1, 2)

def median_seconds(run):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return sorted(times)[len(times) // 2]

cases = [
    ("smooth width 1000", lambda: pcmsuite.smooth(samples, 1000), ["smooth", "--width", "1000"]),
    ("detail width 10", lambda: pcmsuite.detail(samples, 10), ["detail", "--width", "10"]),
    ("gain", lambda: pcmsuite.gain(samples), ["gain"]),
    ("stretch", lambda: pcmsuite.stretch(samples), ["stretch"]),
    ("bands levels 2", lambda: pcmsuite.bands(samples, 2), ["bands", "--levels", "2", "--out-dir", "layers"]),
]
print("| transform (stereo)   | module s | program s | module / program |")
print("|----------------------|----------|-----------|------------------|")
for label, call, args in cases:
    out = [] if args[0] == "bands" else ["out.raw"]
    command = [program, *args, "--channels", "2", "big.raw", *out]
    module = median_seconds(call)
    cli = median_seconds(lambda: subprocess.run(command, check=True))
    print(f"| {label:20} | {module:8.3f} | {cli:9.3f} | {module / cli:16.2f} |")
PY
