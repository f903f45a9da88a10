#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang under AddressSanitizer
# and UndefinedBehaviorSanitizer and runs each for a bounded time on a corpus
# that starts from its seeds. Not part of test.sh; CI replays the seeds and
# saved crash inputs as ordinary tests instead.
# Usage: tools/fuzz.sh [seconds per target, default 60] [target...]
#   VANTOREL_FUZZ_BUILD  build folder (default build-fuzz)
#   VANTOREL_FUZZ_PARALLEL  targets run at once (default 1)
#   VANTOREL_JOBS        build jobs (default 3)
# A target's corpus grows in <build>/fuzz/corpus-<target>; a failing input is
# saved as <build>/fuzz/artifacts/<target>-crash-... (keep it in
# tests/fuzz/crashes/<target>/ once fixed). Ends non-zero when any target
# found a crash, a leak or an input that ran over a second.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh fuzz
seconds="${1:-60}"
shift || true
build_dir="${VANTOREL_FUZZ_BUILD:-build-fuzz}"
parallel="${VANTOREL_FUZZ_PARALLEL:-1}"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in tests/fuzz/*Fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANTOREL_FUZZ=ON -DVANTOREL_TOOLS=OFF >/dev/null
cmake --build "$build_dir" -j"${VANTOREL_JOBS:-3}" --target "${targets[@]}"

out="$build_dir/fuzz"
mkdir -p "$out/artifacts"
run_one() {
  local t="$1" corpus="$out/corpus-$1"
  mkdir -p "$corpus"
  # -timeout=1: no input may run for a second; -rss_limit_mb catches runaway allocations.
  "$out/$t" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/$t-" "$corpus" tests/fuzz/seeds/"$t" >"$out/$t.log" 2>&1
}
export -f run_one
export out seconds
# The sanitizer's allocator hands freed memory back to the system now and
# then; on a busy machine that call alone can outlast the second an input has.
export ASAN_OPTIONS="${ASAN_OPTIONS:-allocator_release_to_os_interval_ms=-1}"
echo "Running ${#targets[@]} targets for ${seconds}s each, $parallel at a time; logs in $out/"
status=0
printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'run_one {}' || status=1
for t in "${targets[@]}"; do
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$t.log" | tail -1)
  verdict=ok
  grep -q -E '^==[0-9]+==ERROR|^SUMMARY: |ALARM: working on the last Unit' "$out/$t.log" && verdict=FAILED
  printf '%-20s %12s executions  %s\n' "$t" "${runs:-?}" "$verdict"
  [ "$verdict" = ok ] || status=1
done
exit $status
