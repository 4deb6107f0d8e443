# Timing helpers the benchmark scripts source.

# BENCH_CORES=1 runs every timed command on the first core alone (the programs then use one thread).
pinned() { if [ "${BENCH_CORES:-}" = 1 ]; then taskset -c 0 "$@"; else "$@"; fi; }

seconds() {  # seconds COMMAND...: wall time of one run
  local start end
  start=$(date +%s.%N)
  pinned "$@" </dev/null >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f\n", b - a }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# bench_input BUILD: the generated recording of BENCH_MB MiB (default 256) in bench/data, made once
# by BUILD's generator; sets mb, runs (BENCH_RUNS, default 3), data and input, and moves into data.
bench_input() {
  mb=${BENCH_MB:-256}
  runs=${BENCH_RUNS:-3}
  data="$top/bench/data"
  mkdir -p "$data"
  input="$data/input-$mb.raw"
  [ -f "$input" ] || "$1/bench/make_bench_raw" "$mb" > "$input"
  cd "$data"
}
