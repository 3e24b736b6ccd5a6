# Tavlin: the two everyday commands are `make run` and `make test`.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 5

.PHONY: run test bench deps build-test build-release build-show fuzz-smoke check-format clean

deps:
	@bash scripts/install-deps

build-test: deps
	cmake --preset test
	cmake --build --preset test -j $(JOBS)

# The show test runs the optimised programs themselves, from build/release.
SHOW_PROGRAMS = tavlin-studio tavlin-titles tavlin-replay tavlin-call tavlin-social tavlin-call-relay

build-show: deps
	cmake --preset release > /dev/null
	cmake --build --preset release -j $(JOBS) --target $(SHOW_PROGRAMS)

test: build-test build-show
	ctest --preset test
	$(MAKE) --no-print-directory fuzz-smoke

# Each fuzz target runs for a few seconds on its seed corpus.
fuzz-smoke: deps
	cmake --preset fuzz > /dev/null
	cmake --build --preset fuzz -j $(JOBS) --target fuzzers
	@set -e; for f in build/fuzz/fuzz/*_fuzz; do \
	  [ -x "$$f" ] || continue; \
	  name=$$(basename $$f); corpus=fuzz/corpus/$${name%_fuzz}; \
	  mkdir -p build/fuzz/corpus/$$name; \
	  echo "fuzz: $$name for $(FUZZ_SECONDS) s"; \
	  log=build/fuzz/$$name.log; \
	  if ! UBSAN_OPTIONS=suppressions=scripts/ubsan.supp $$f -max_total_time=$(FUZZ_SECONDS) -print_final_stats=0 build/fuzz/corpus/$$name $$( [ -d $$corpus ] && echo $$corpus ) > $$log 2>&1; then \
	    tail -40 $$log; echo "fuzz: $$name failed"; exit 1; \
	  fi; \
	  tail -1 $$log; \
	done

build-release: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

bench: build-release
	@set -e; for b in $$(cat build/release/bench-programs.txt); do \
	  echo "== $$b"; build/release/bench/$$b $(BENCH_ARGS); \
	done

run: build-release
	exec build/release/apps/studio/tavlin-studio

# Lists the files clang-format would change (not part of `make test`).
check-format:
	@bash scripts/check-format

clean:
	rm -rf build
