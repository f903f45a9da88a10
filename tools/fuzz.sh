#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each for a bounded time. Not part of
# test.sh; CI may run it as a separate job.
# Usage: tools/fuzz.sh [seconds per target, default 60] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh fuzz
seconds="${1:-60}"
shift || true
build_dir="${VANTOREL_FUZZ_BUILD:-build-fuzz}"
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(identFuzz discModelFuzz shortImageFuzz vornaFuzz driveAnswerFuzz)

CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANTOREL_FUZZ=ON -DVANTOREL_TOOLS=OFF >/dev/null
cmake --build "$build_dir" -j"${VANTOREL_JOBS:-3}" --target "${targets[@]}"

for t in "${targets[@]}"; do
  corpus="$build_dir/fuzz/corpus-$t"
  mkdir -p "$corpus"
  seeds="tests/fuzz/seeds/$t"
  echo "== $t for ${seconds}s"
  "$build_dir/fuzz/$t" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
    "$corpus" $( [ -d "$seeds" ] && echo "$seeds" )
done
