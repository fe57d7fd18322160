#!/usr/bin/env bash
# Builds everything and runs every test: the unit tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, the concurrency tests under ThreadSanitizer, a short run of each
# fuzz harness, then the whole suite (unit, process and browser tests) on the regular build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

build() {  # build DIR [cmake options...]
  local dir=$1
  shift
  cmake -S . -B "$dir" -DWT_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
build build-asan -DCMAKE_BUILD_TYPE=Debug -DWT_SANITIZE=address,undefined
ctest --test-dir build-asan -L unit --output-on-failure -j"$jobs"

export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
build build-tsan -DCMAKE_BUILD_TYPE=Debug -DWT_SANITIZE=thread
ctest --test-dir build-tsan -R Concurrent --output-on-failure -j"$jobs"

# Each fuzz harness for a minute, all at once; any finding fails the run.
scripts/fuzz.sh 60

build build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWT_BUILD_BENCH=ON
ctest --test-dir build --output-on-failure -j"$jobs"
