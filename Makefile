# make demo   builds the programs and the Python module and runs them on the sample recording in
#             samples/; the last line says `demo: N checks passed` (or how many failed)
# make test   the Release build in build-test/ (warnings as errors) and every unit, differential, program
#             and fault test; the last line says `N passed, M failed, K skipped`
# make check  make test's build and tests, plus the sox/ffmpeg round trips, the Debian package and
#             lintian, and every test again under AddressSanitizer and UBSan (build-sanitize/); .ci/run
#             runs it
# make bench  times each program against cp on a large generated recording, pcmsuite over a corpus
#             against a loop of single runs, the Python module against the program, pcmsuite's
#             peak memory on one and three hours of stereo, a chain against a pipe of runs, sox and
#             ffmpeg, and the memory of hostile inputs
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

.PHONY: all deps demo-deps build test check demo bench install package pictures fuzz clean

all: build

# What each command needs, installed with apt-get when missing (as root), else the run stops at once
# naming the packages (cmake/needs.sh). demo-deps: CMake, a C++ compiler, libsndfile and CLI11 for
# pcmsuite, pybind11, Python 3's headers and NumPy for the Python module. deps adds what the tests
# need: GoogleTest, and pytest, Dask's distributed and soundfile for the Python module's tests.
demo-deps:
	@bash cmake/needs.sh demo

deps:
	@bash cmake/needs.sh test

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

# Builds only what the demo runs, the programs and the Python module (no tests, so no GoogleTest),
# naming each part as it is done on one line (the whole output goes to build/demo-build.log, shown
# when the build fails), then runs samples/demo.sh, whose last line says whether every check passed.
DEMO_TARGETS = $(PROGRAMS) pcmsuite_python

demo: demo-deps
	@echo "Building $(PROGRAMS) and the Python module in $(BUILD)/: a few minutes on 2 cores the first time, seconds after"
	@mkdir -p $(BUILD)
	@start=$$(date +%s); \
	{ { cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DPCM_BUILD_TESTS=OFF && \
	    cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS); }; echo $$? >$(BUILD)/demo-build.status; } 2>&1 | \
	  tee $(BUILD)/demo-build.log | \
	  awk '/Built target/ { printf "\r  built %-30s", $$NF; fflush(); n++ } END { if (n) printf "\n" }'; \
	if [ "$$(cat $(BUILD)/demo-build.status)" != 0 ]; then cat $(BUILD)/demo-build.log; exit 1; fi; \
	echo "Built in $$(( $$(date +%s) - start )) s"
	@PCM_BUILD=$(BUILD) bash samples/demo.sh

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
	PCM_BUILD=$(BUILD) bash bench/chain.sh
	PCM_BUILD=$(BUILD) bash bench/hostile_memory.sh
	PCM_BUILD=$(BUILD) bash bench/precision.sh

fuzz:
	bash fuzz/run.sh

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(SANITIZE_BUILD) build-fuzz
