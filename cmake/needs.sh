#!/usr/bin/env bash
# Checks that what a make target needs is installed, and installs only what is missing, from Debian's
# packages with apt-get when run as root; any other user is shown the one command to run, and the make
# stops there. Nothing is installed when all is present.
#
#   cmake/needs.sh demo   CMake and a C++ compiler, libsndfile and CLI11 (pcmsuite), pybind11 with
#                         the headers of Debian's Python 3 and NumPy (the Python module)
#   cmake/needs.sh test   the same, GoogleTest, and pytest, Dask's distributed and soundfile for the
#                         Python module's tests
#
# NEEDS_DRY_RUN=1 names what would be installed and installs nothing.
set -euo pipefail

what=${1:-}
python=/usr/bin/python3   # the Python the module is built for (python/CMakeLists.txt)
missing=()

need_command() { command -v "$1" >/dev/null || missing+=("$2"); }
need_header() { [ -f "/usr/include/$1" ] || missing+=("$2"); }
need_module() { "$python" -c "import $1" 2>/dev/null || missing+=("$2"); }
need_python_headers() {
  "$python" -c 'import os, sys, sysconfig; sys.exit(not os.path.isfile(os.path.join(sysconfig.get_path("include"), "Python.h")))' \
    2>/dev/null || missing+=(python3-dev)
}

demo_needs() {
  need_command cmake cmake
  command -v c++ >/dev/null || command -v g++ >/dev/null || missing+=(g++)
  need_header sndfile.h libsndfile1-dev
  need_header CLI/CLI.hpp libcli11-dev
  need_header pybind11/pybind11.h pybind11-dev
  need_python_headers
  need_module numpy python3-numpy
}

test_needs() {
  demo_needs
  need_header gtest/gtest.h libgtest-dev
  need_module pytest python3-pytest
  need_module distributed python3-distributed
  need_module soundfile python3-soundfile
}

case "$what" in
  demo) demo_needs ;;
  test) test_needs ;;
  *) echo "usage: $0 demo|test" >&2; exit 2 ;;
esac

[ ${#missing[@]} -eq 0 ] && exit 0
if [ -n "${NEEDS_DRY_RUN:-}" ]; then
  echo "make $what would install: ${missing[*]}"
  exit 0
fi
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
  echo "make $what: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq "${missing[@]}"
else
  echo "make $what needs packages that are not installed; install them first (as root):" >&2
  echo "  sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
