# make demo   builds the five programs and runs them on the sample recording in samples/
# make test   the Release build in build-test/ (warnings as errors) and every unit, differential, program
#             and fault test; the last line says `N passed, M failed, K skipped`
# make check  make test's build and tests, plus the sox/ffmpeg round trips, the Debian package and
#             lintian, and every test again under AddressSanitizer and UBSan (build-sanitize/); .ci/run
#             runs it
# make bench  times each program against cp on a large generated recording, pcmsuite over a corpus
#             against a loop of single runs, the Python module against the program, and pcmsuite's
#             peak memory on one and three hours of stereo
# make install [PREFIX=/usr/local]  installs the programs and their manual pages
# make package                      builds a Debian package (build/pcmsuite_<version>_<arch>.deb)
# make pictures                     renders the spectrograms in docs/pictures/ (needs sox)
# make fuzz [FUZZ_SECONDS=60]       runs every fuzz target under libFuzzer (needs clang), growing fuzz/corpus/

JOBS ?= 2
BUILD ?= build
PREFIX ?= /usr/local
# The tests build in folders of their own, so build/ (make demo, make install) stays as it is.
TEST_BUILD ?= build-test
SANITIZE_BUILD ?= build-sanitize
PROGRAMS = pcmsmooth pcmdetail pcmgain pcmbands pcmstretch pcmsuite

# Sub-makes print no "Entering directory" lines.
MAKEFLAGS += --no-print-directory

.PHONY: all deps build test check demo bench install package pictures fuzz clean

all: build

# pcmsuite builds against libsndfile and CLI11, the Python module against pybind11 for Debian's
# Python 3, whose tests need NumPy, pytest, Dask's distributed and soundfile, and the corpus bench
# GNU parallel: installed with apt-get when missing (as root), else the run stops at once naming the
# packages.
deps:
	@missing=""; \
	[ -f /usr/include/sndfile.h ] || missing="$$missing libsndfile1-dev"; \
	[ -f /usr/include/CLI/CLI.hpp ] || missing="$$missing libcli11-dev"; \
	[ -f /usr/include/pybind11/pybind11.h ] || missing="$$missing pybind11-dev"; \
	for module in numpy:python3-numpy pytest:python3-pytest distributed:python3-distributed soundfile:python3-soundfile; do \
	  /usr/bin/python3 -c "import $${module%%:*}" 2>/dev/null || missing="$$missing $${module#*:}"; \
	done; \
	command -v parallel >/dev/null || missing="$$missing parallel"; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ] && command -v apt-get >/dev/null; then \
	    echo "installing$$missing"; \
	    DEBIAN_FRONTEND=noninteractive apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else \
	    echo "make: missing packages; install them first: sudo apt-get install$$missing" >&2; exit 1; \
	  fi; \
	fi

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

# tests/run.sh builds, runs ctest and closes with the summary line (a test that cannot run here, for a
# missing outside tool, counts as skipped and its reason is printed above that line).
TEST_ENV = JOBS=$(JOBS) TEST_BUILD=$(TEST_BUILD) SANITIZE_BUILD=$(SANITIZE_BUILD)

test: deps
	@$(TEST_ENV) bash tests/run.sh test

check: deps
	@$(TEST_ENV) bash tests/run.sh check

# Builds only the programs the demo runs, saying what is built and naming each part as it is done
# on one line (its whole output goes to build/demo-build.log, shown when it fails), then the time taken.
demo: deps
	@echo "Building $(PROGRAMS) in $(BUILD)/: a few minutes on 2 cores the first time, seconds after"
	@mkdir -p $(BUILD)
	@start=$$(date +%s); \
	{ { cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release && \
	    cmake --build $(BUILD) -j $(JOBS) --target $(PROGRAMS); }; echo $$? >$(BUILD)/demo-build.status; } 2>&1 | \
	  tee $(BUILD)/demo-build.log | \
	  awk '/Built target/ { printf "\r  built %-30s", $$NF; fflush(); n++ } END { if (n) printf "\n" }'; \
	if [ "$$(cat $(BUILD)/demo-build.status)" != 0 ]; then cat $(BUILD)/demo-build.log; exit 1; fi; \
	echo "Built in $$(( $$(date +%s) - start )) s; the demo:"
	@PCM_BIN=$(BUILD)/bin bash samples/demo.sh

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

package: build
	cd $(BUILD) && cpack -G DEB

pictures: build
	PCM_BIN=$(BUILD)/bin bash docs/make-pictures.sh

bench: build
	bash bench/run.sh
	bash bench/pcmsuite.sh
	PCM_BUILD=$(BUILD) bash bench/corpus.sh
	PCM_BUILD=$(BUILD) bash bench/pcmsuite_memory.sh

fuzz:
	bash fuzz/run.sh

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(SANITIZE_BUILD) build-fuzz
