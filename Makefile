# Build and test harness of the halvorquinte package.
#
#   make demo        install into the private library and run the demo
#   make test        every test: R-level tests, C++ tests, both again under the
#                    sanitizers, the C++ tests under ThreadSanitizer, the
#                    R-level tests under valgrind (when it is installed), then
#                    R CMD check
#   make check-sanitize   C++ and R-level tests with AddressSanitizer and UBSan
#   make check-tsan  the C++ tests, training and scoring on several threads
#                    among them, under ThreadSanitizer (clang++, LLVM's OpenMP)
#   make check-valgrind   R-level tests under R -d valgrind
#   make check       R CMD build and R CMD check --as-cran --no-manual; fails
#                    on any ERROR, WARNING or NOTE not in tools/allowed-notes.txt
#
# The property tests (tests/cpp/test_property.cpp, tests/testthat/test-property.R)
# read HQ_PROPERTY_ITER (cases per test), HQ_PROPERTY_LONG=1 (25 times the
# default), HQ_PROPERTY_SEED and HQ_PROPERTY_TIME_BOUND (seconds per call).
#   make bench       time the prediction engine against its literal transcription
#
# The package is installed into .lib/ inside the work tree (no root needed);
# C++ tests and other build products go to .build/.

R       ?= R
RSCRIPT ?= Rscript
R_HOME  := $(shell $(R) RHOME)
LIB     := $(CURDIR)/.lib
BUILD   := $(CURDIR)/.build
PKG     := halvorquinte
VERSION := $(shell sed -n 's/^Version: *//p' DESCRIPTION)

CXX      := $(shell $(R) CMD config CXX)
CPPFLAGS := $(shell $(R) CMD config --cppflags) -Isrc -DHQ_R_HOME='"$(R_HOME)"'
CXXFLAGS ?= -g -O2 -Wall -Wextra
CXXFLAGS += -ffp-contract=off
# OpenMP as R builds the package with it (empty where R has none).
OPENMP   := $(shell sed -n 's/^SHLIB_OPENMP_CXXFLAGS *= *//p' $(R_HOME)/etc/Makeconf)
CXXFLAGS += $(OPENMP)
LDFLAGS  := $(shell $(R) CMD config --ldflags) -Wl,-rpath,$(R_HOME)/lib
GTEST_LIBS ?= -lgtest -pthread

LIB_SRC  := $(wildcard src/*.cpp)
TEST_SRC := $(wildcard tests/cpp/*.cpp)
OBJ      := $(patsubst %.cpp,$(BUILD)/obj/%.o,$(LIB_SRC) $(TEST_SRC))
HEADERS  := $(wildcard src/*.h tests/cpp/*.h)

.PHONY: all install demo test test-r test-cpp check summary clean format \
        check-sanitize check-tsan check-valgrind test-valgrind bench

all: install

install:
	@mkdir -p $(LIB) $(BUILD)
	$(R) CMD INSTALL --no-multiarch --library=$(LIB) . >$(BUILD)/install.log 2>&1 \
	  || { cat $(BUILD)/install.log; exit 1; }
	@echo "installed $(PKG) into $(LIB)"

demo: install
	R_LIBS=$(LIB) $(RSCRIPT) demo.R

$(BUILD)/obj/%.o: %.cpp $(HEADERS)
	@mkdir -p $(dir $@)
	$(CXX) $(CPPFLAGS) $(CXXFLAGS) -c $< -o $@

$(BUILD)/cpp_tests: $(OBJ)
	$(CXX) $(CXXFLAGS) -o $@ $(OBJ) $(LDFLAGS) $(GTEST_LIBS)

test-cpp: $(BUILD)/cpp_tests
	$(BUILD)/cpp_tests --gtest_brief=1 --gtest_output=xml:$(BUILD)/gtest.xml
	@sed -n 's/^<testsuites tests="\([0-9]*\)" failures="\([0-9]*\)" disabled="\([0-9]*\)" errors="\([0-9]*\)".*/\1 \2 \4/p' \
	  $(BUILD)/gtest.xml | awk '{ print $$1 - $$2 - $$3; print $$2 + $$3 }' > $(BUILD)/counts-cpp

test-r: install
	@mkdir -p $(BUILD)
	R_LIBS=$(LIB) $(RSCRIPT) tools/run-testthat.R tests/testthat $(BUILD)/counts-r

# R CMD build (vignettes built) and R CMD check --as-cran --no-manual of the
# tarball: any ERROR or WARNING fails, and so does any NOTE other than those
# named in tools/allowed-notes.txt (the ones that need the network or an
# outside clock).
ALLOWED_NOTES := tools/allowed-notes.txt

check:
	@mkdir -p $(BUILD)/check
	rm -rf $(BUILD)/check/$(PKG)_*.tar.gz $(BUILD)/check/$(PKG).Rcheck
	cd $(BUILD)/check && $(R) CMD build $(CURDIR)
	cd $(BUILD)/check && _R_CHECK_FORCE_SUGGESTS_=false $(R) CMD check --as-cran --no-manual \
	  $(PKG)_$(VERSION).tar.gz 2>&1 | tee $(BUILD)/check.log
	@sh tools/check-status.sh $(BUILD)/check/$(PKG).Rcheck/00check.log $(ALLOWED_NOTES)

summary:
	@cat $(BUILD)/counts-r $(BUILD)/counts-cpp | paste - - | \
	  awk '{ p += $$1; f += $$2 } END { printf "all tests: %d passed, %d failed\n", p, f; exit f > 0 }'

test:
	@rm -f $(BUILD)/counts-r $(BUILD)/counts-cpp
	$(MAKE) test-r
	$(MAKE) test-cpp
	$(MAKE) check-sanitize
	$(MAKE) check-tsan
	$(MAKE) test-valgrind
	$(MAKE) check
	@$(MAKE) --no-print-directory summary

# The valgrind pass of make test, where valgrind is installed.
test-valgrind:
	@if command -v valgrind >/dev/null 2>&1; then \
	  $(MAKE) --no-print-directory check-valgrind; \
	else echo "*** valgrind not found: check-valgrind NOT run ***"; fi

# Sanitizers: the library and the C++ tests are built instrumented; the R-level
# tests run in an uninstrumented R with the sanitizer runtimes preloaded.
# Leak detection is off, since R keeps memory by design.
SAN_FLAGS := -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined \
             -fno-sanitize-recover=all
SAN_DIR   := $(BUILD)/san
SAN_OBJ   := $(patsubst %.cpp,$(SAN_DIR)/obj/%.o,$(LIB_SRC) $(TEST_SRC))
SAN_PRELOAD := $(shell $(CXX) -print-file-name=libasan.so) \
               $(shell $(CXX) -print-file-name=libubsan.so)
SAN_ENV   := ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
             UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

$(SAN_DIR)/obj/%.o: %.cpp $(HEADERS)
	@mkdir -p $(dir $@)
	$(CXX) $(CPPFLAGS) $(SAN_FLAGS) -ffp-contract=off $(OPENMP) -c $< -o $@

$(SAN_DIR)/cpp_tests: $(SAN_OBJ)
	$(CXX) $(SAN_FLAGS) $(OPENMP) -o $@ $(SAN_OBJ) $(LDFLAGS) $(GTEST_LIBS)

check-sanitize: $(SAN_DIR)/cpp_tests
	$(SAN_ENV) $(SAN_DIR)/cpp_tests --gtest_brief=1
	@mkdir -p $(SAN_DIR)/lib
	printf 'CXXFLAGS = %s\nLDFLAGS = -fsanitize=address,undefined\n' "$(SAN_FLAGS)" \
	  > $(SAN_DIR)/Makevars
	R_MAKEVARS_USER=$(SAN_DIR)/Makevars $(R) CMD INSTALL --preclean --no-multiarch --no-test-load \
	  --library=$(SAN_DIR)/lib . >$(SAN_DIR)/install.log 2>&1 \
	  || { cat $(SAN_DIR)/install.log; exit 1; }
	cd $(CURDIR) && $(SAN_ENV) LD_PRELOAD="$(SAN_PRELOAD)" R_LIBS=$(SAN_DIR)/lib \
	  $(RSCRIPT) tools/run-testthat.R tests/testthat
	@rm -f src/*.o src/*.so

# ThreadSanitizer over the C++ tests, among them those that train and score
# on several threads. GCC's OpenMP runtime is not instrumented and its
# barriers look like races to ThreadSanitizer, so this build takes clang++
# and LLVM's OpenMP runtime, which tells ThreadSanitizer of its own
# synchronisation (its archer tool, loaded when the program is
# instrumented); reports from code that is not instrumented (the runtime, R,
# GoogleTest) are ignored, as archer asks. Any report fails the target (exit
# code 66); a canary with a race on purpose must fail first, so that a
# sanitizer that sees nothing does not pass. TSAN_TESTS filters the tests.
TSAN_CXX    ?= clang++
TSAN_TESTS  ?= *
TSAN_FLAGS  := -g -O1 -fno-omit-frame-pointer -fsanitize=thread -fopenmp=libomp
TSAN_DIR    := $(BUILD)/tsan
TSAN_OBJ    := $(patsubst %.cpp,$(TSAN_DIR)/obj/%.o,$(LIB_SRC) $(TEST_SRC))
# LLVM's library directory, where libomp.so and libarcher.so are.
TSAN_OMPLIB := $(shell $(TSAN_CXX) -print-resource-dir 2>/dev/null | sed 's,/lib/clang/.*,/lib,')
TSAN_LINK   := $(if $(TSAN_OMPLIB),-L$(TSAN_OMPLIB) -Wl$(comma)-rpath$(comma)$(TSAN_OMPLIB))
TSAN_ENV    := TSAN_OPTIONS="halt_on_error=1 exitcode=66 ignore_noninstrumented_modules=1" \
               OMP_NUM_THREADS=4
comma := ,

$(TSAN_DIR)/obj/%.o: %.cpp $(HEADERS)
	@mkdir -p $(dir $@)
	$(TSAN_CXX) $(CPPFLAGS) $(TSAN_FLAGS) -ffp-contract=off -c $< -o $@

$(TSAN_DIR)/cpp_tests: $(TSAN_OBJ)
	$(TSAN_CXX) $(TSAN_FLAGS) -o $@ $(TSAN_OBJ) $(LDFLAGS) $(TSAN_LINK) $(GTEST_LIBS)

$(TSAN_DIR)/canary: tools/tsan-canary.cpp
	@mkdir -p $(dir $@)
	$(TSAN_CXX) $(TSAN_FLAGS) -o $@ $< $(TSAN_LINK)

check-tsan: $(TSAN_DIR)/cpp_tests $(TSAN_DIR)/canary
	@$(TSAN_ENV) $(TSAN_DIR)/canary >$(TSAN_DIR)/canary.log 2>&1; status=$$?; \
	  if [ $$status -ne 66 ]; then \
	    echo "ThreadSanitizer missed the canary's race (exit $$status)"; exit 1; fi
	$(TSAN_ENV) $(TSAN_DIR)/cpp_tests --gtest_brief=1 --gtest_filter='$(TSAN_TESTS)'

# valgrind's memcheck over the R-level tests; its error summary goes to
# .build/valgrind.log and any error fails the target. The property test runs
# fewer cases there, in the R under valgrind rather than in a fork of it,
# with a time bound for valgrind's pace.
VALGRIND_ENV := HQ_PROPERTY_ITER=40 HQ_PROPERTY_FORK=0 HQ_PROPERTY_TIME_BOUND=120

check-valgrind: install
	$(VALGRIND_ENV) R_LIBS=$(LIB) \
	  $(R) -d "valgrind --error-exitcode=1 --log-file=$(BUILD)/valgrind.log" \
	  --vanilla --slave -f tools/run-testthat.R --args tests/testthat
	@grep "ERROR SUMMARY" $(BUILD)/valgrind.log | tail -1

# The literal transcription of the prediction engine, built with R CMD SHLIB
# into a shared object of its own (with the library's sources it calls), and
# timed against the installed package in one R process. Not part of make test.
BENCH_DIR := $(BUILD)/bench/oracle

bench: install
	@mkdir -p $(BENCH_DIR)
	cp src/*.cpp src/*.h tests/cpp/oracle_predict.cpp tests/cpp/oracle_predict.h \
	  bench/oracle_entry.cpp $(BENCH_DIR)/
	printf 'PKG_CPPFLAGS = -I.\nPKG_CXXFLAGS = -ffp-contract=off\n' > $(BENCH_DIR)/Makevars
	cd $(BENCH_DIR) && $(R) CMD SHLIB -o oracle_predict.so *.cpp >build.log 2>&1 \
	  || { cat build.log; exit 1; }
	R_LIBS=$(LIB) $(RSCRIPT) bench/predict.R $(BENCH_DIR)/oracle_predict.so $(BENCH_ARGS)

format:
	clang-format -i src/*.cpp src/*.h tests/cpp/*.cpp $(wildcard tests/cpp/*.h) $(wildcard bench/*.cpp)

clean:
	rm -rf $(BUILD) $(LIB) src/*.o src/*.so src/Makevars
