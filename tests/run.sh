#!/usr/bin/env bash
# Builds and runs the tests; the last line is `N passed, M failed, K skipped` over everything run, with
# the skip reasons and the failures just above it. Exits non-zero when a build or a test failed.
#
#   tests/run.sh test    (make test)  the Release build in $TEST_BUILD, warnings as errors, and every
#                                     test but the cases labelled `check`
#   tests/run.sh check   (make check) the same build and every test, the `check` cases included
#                                     (sox and ffmpeg round trips, the Debian package and lintian,
#                                     long cases); then the tests of make test again, built with
#                                     AddressSanitizer and UBSan in $SANITIZE_BUILD
#
# JOBS (2) is the build's -j, CTEST_JOBS (JOBS) ctest's. Each build's output goes to build.log in its
# folder and is shown when the build fails.
set -uo pipefail

mode=${1:-test}
case "$mode" in
  test | check) ;;
  *) echo "usage: $0 test|check" >&2; exit 2 ;;
esac
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-2}
ctest_jobs=${CTEST_JOBS:-$jobs}
release=${TEST_BUILD:-build-test}
sanitize=${SANITIZE_BUILD:-build-sanitize}

results=()
failed_steps=()

# build DIR WHAT CMAKE-OPTION...: configures and builds DIR; false, with the log shown, when either fails.
build() {
  local dir=$1 what=$2
  shift 2
  mkdir -p "$dir"
  echo "Building $what in $dir/ (log: $dir/build.log)"
  local start=$SECONDS
  if { cmake -S "$top" -B "$dir" "$@" && cmake --build "$dir" -j "$jobs"; } >"$dir/build.log" 2>&1; then
    echo "Built in $((SECONDS - start)) s"
    return 0
  fi
  cat "$dir/build.log"
  failed_steps+=("the $what build in $dir/ (its log is above)")
  return 1
}

# run_tests DIR NAME CTEST-OPTION...: runs ctest in DIR, its JUnit results kept as Testing/NAME.xml.
run_tests() {
  local dir=$1 name=$2
  shift 2
  local xml
  xml="$(cd "$dir" && pwd)/Testing/$name.xml"
  rm -f "$xml"
  ctest --test-dir "$dir" --output-on-failure -j "$ctest_jobs" --output-junit "$xml" "$@"
  results+=("$xml")
}

werror=(-DPCM_WERROR=ON)
if build "$release" Release -DCMAKE_BUILD_TYPE=Release "${werror[@]}"; then
  if [ "$mode" = test ]; then
    run_tests "$release" release -LE check
  else
    run_tests "$release" release
    if build "$sanitize" "ASan/UBSan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPCM_SANITIZE=ON -DPCM_BUILD_BENCH=OFF \
      "${werror[@]}"; then
      run_tests "$sanitize" sanitize -LE check
    fi
  fi
fi

echo
args=()
for step in "${failed_steps[@]}"; do args+=(--failed "$step"); done
exec bash "$top/tests/summary.sh" "${args[@]}" "${results[@]}"
