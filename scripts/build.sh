#!/usr/bin/env bash
# Configures and builds the project into ./build (or $VANTOREL_BUILD).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${VANTOREL_BUILD:-build}"
cmake -S . -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1" "$@" >/dev/null
cmake --build "$build_dir" -j"${VANTOREL_JOBS:-$(nproc)}"
