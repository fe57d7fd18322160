#!/usr/bin/env bash
# Builds the libFuzzer harnesses (build-fuzz/, clang) and runs them all at once for the given
# seconds each (default 60). Each starts from a scratch copy of its committed seeds, so the
# tree stays clean. Exits non-zero on any finding; the input that found it is kept under
# build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
harnesses=(path router form options settings)

cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DWT_FUZZ=ON -DWT_WERROR=ON >/dev/null
cmake --build build-fuzz -j"$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
findings=build-fuzz/findings
rm -rf "$findings"
mkdir -p "$findings"

pids=()
for h in "${harnesses[@]}"; do
  mkdir -p "$work/$h/tmp"
  cp -R "tests/fuzz/corpus/$h" "$work/$h/corpus"
  # The harness's fixture folders go to its own temporary folder, removed with the rest.
  TMPDIR="$work/$h/tmp" build-fuzz/tests/fuzz/"fuzz_$h" "$work/$h/corpus" \
    -dict="tests/fuzz/$h.dict" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$findings/$h-" -print_final_stats=1 >"$work/$h/log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!harnesses[@]}"; do
  h=${harnesses[$i]}
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$h/log")
    echo "fuzz $h: ok, ${runs:-?} inputs in ${seconds}s"
  else
    failed=1
    cp "$work/$h/log" "$findings/$h.log"
    echo "fuzz $h: FAILED: $(grep -m1 -E 'PROPERTY FAILED|ERROR: (libFuzzer|AddressSanitizer)|runtime error' "$work/$h/log" || echo 'see log')"
    for input in "$findings/$h-"*; do
      [ -e "$input" ] && echo "  input: $input (replay: build-fuzz/tests/fuzz/fuzz_$h $input)"
    done
    echo "  log: $findings/$h.log"
  fi
done
exit "$failed"
