#!/usr/bin/env bash
# Times each built program on a large generated recording beside cp of the same file, and prints
# the median ratio of each to cp beside the ratio the suite aims for, then times pcmbands' steps on
# their costliest streams (band_speed) and each kernel on the recording held in memory
# (kernel_speed). BENCH_MB sets the size (default 256), BENCH_RUNS the runs (3), BENCH_BIN the
# folder of the programs (build/bin), BENCH_CORES=1 one core for every run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${BENCH_BIN:-$top/build/bin}
bin=$(cd "$bin" && pwd)
. "$top/bench/timing.sh"
bench_input "$top/build"

# bench LABEL LEVELS AIM COMMAND...: median time of the command and of cp, taken in turn in the
# same run, and the ratio per level beside the aim
bench() {
  local label=$1 levels=$2 aim=$3
  shift 3
  local t c ts=() cs=()
  for _ in $(seq "$runs"); do
    cs+=("$(seconds cp "$input" "$data/copy.raw")")
    ts+=("$(seconds "$@")")
  done
  t=$(printf '%s\n' "${ts[@]}" | median)
  c=$(printf '%s\n' "${cs[@]}" | median)
  printf '| %-28s | %8.3f | %6.3f | %6.1fx | %5s |\n' "$label" "$t" "$c" \
    "$(awk -v t="$t" -v c="$c" -v l="$levels" 'BEGIN { print t / c / l }')" "$aim"
}

echo "Input: $mb MiB, median of $runs runs; the ratio is per level for pcmbands.${BENCH_CORES:+ Cores: $BENCH_CORES.}"
echo
echo "| command                      | time (s) | cp (s) | ratio   | aim   |"
echo "|------------------------------|----------|--------|---------|-------|"
have() { [ -x "$bin/$1" ]; }
rel=$(basename "$input")   # relative names: an argument starting with '/' reads as an option
if have pcmsmooth; then
  for z in 20 2000 200000; do bench "pcmsmooth -z $z" 1 1.6x "$bin/pcmsmooth" -i "$rel" -o out.raw -z "$z"; done
fi
if have pcmdetail; then
  for z in 20 2000 200000; do bench "pcmdetail -z $z" 1 1.6x "$bin/pcmdetail" -i "$rel" -o out.raw -z "$z"; done
fi
if have pcmgain; then
  for a in 0.99 0.5 -100; do bench "pcmgain -a $a" 1 2.0x "$bin/pcmgain" -i "$rel" -o out.raw -a "$a"; done
fi
if have pcmstretch; then bench "pcmstretch -C 1" 1 1.5x "$bin/pcmstretch" -I "$rel" -O out.raw -C 1; fi
if have pcmbands; then bench "pcmbands -l 4 (per level)" 4 5.0x "$bin/pcmbands" -i "$rel" -l 4 -c 1; fi
rm -f out.raw copy.raw output*.raw cut*.raw level.map

echo
echo "pcmbands' steps on their costliest streams (each about as long as a pass over short cycles):"
pinned "$top/build/bench/band_speed" 16 | sed 's/^/  /'

echo
echo "Each kernel's compute alone, on the same recording held in memory (best of 3):"
pinned "$top/build/bench/kernel_speed" "$input" | sed 's/^/  /'
