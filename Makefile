# Build and test harness of the halvorquinte package.
#
#   make demo        install into the private library and run the demo
#   make test        every test: R-level tests, C++ tests, R CMD check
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
LDFLAGS  := $(shell $(R) CMD config --ldflags) -Wl,-rpath,$(R_HOME)/lib
GTEST_LIBS ?= -lgtest -pthread

LIB_SRC  := $(wildcard src/*.cpp)
TEST_SRC := $(wildcard tests/cpp/*.cpp)
OBJ      := $(patsubst %.cpp,$(BUILD)/obj/%.o,$(LIB_SRC) $(TEST_SRC))
HEADERS  := $(wildcard src/*.h tests/cpp/*.h)

.PHONY: all install demo test test-r test-cpp check summary clean format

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

check:
	@mkdir -p $(BUILD)/check
	rm -f $(BUILD)/check/$(PKG)_*.tar.gz
	cd $(BUILD)/check && $(R) CMD build --no-build-vignettes $(CURDIR)
	cd $(BUILD)/check && _R_CHECK_FORCE_SUGGESTS_=false $(R) CMD check --no-manual \
	  $(PKG)_$(VERSION).tar.gz 2>&1 | tee $(BUILD)/check.log
	@if grep -E '^Status:.*(ERROR|WARNING)' $(BUILD)/check.log >/dev/null; then \
	  echo "R CMD check: failed (ERROR or WARNING)"; exit 1; fi
	@grep -q '^Status:' $(BUILD)/check.log || { echo "R CMD check: no status"; exit 1; }

summary:
	@cat $(BUILD)/counts-r $(BUILD)/counts-cpp | paste - - | \
	  awk '{ p += $$1; f += $$2 } END { printf "all tests: %d passed, %d failed\n", p, f; exit f > 0 }'

test:
	@rm -f $(BUILD)/counts-r $(BUILD)/counts-cpp
	$(MAKE) test-r
	$(MAKE) test-cpp
	$(MAKE) check
	@$(MAKE) --no-print-directory summary

format:
	clang-format -i src/*.cpp src/*.h tests/cpp/*.cpp $(wildcard tests/cpp/*.h) $(wildcard bench/*.cpp)

clean:
	rm -rf $(BUILD) $(LIB) src/*.o src/*.so src/Makevars
