#!/usr/bin/env bash
# Configures and builds the project into ./build (or $VANTOREL_BUILD).
# Usage: scripts/build.sh [--target NAME]... [CMAKE OPTION]...
#   --target NAME  builds only NAME (and what it needs), e.g. "program": the
#                  program, its libraries and discprobe; default: everything
#   CMAKE OPTION   configures the build folder again with it (-DVANTOREL_SANITIZE=ON);
#                  without one, a folder configured before is only built
#   VANTOREL_JOBS  compile jobs run at once (default: one a processor core)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${VANTOREL_BUILD:-build}"
targets=()
options=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--target" ] && [ $# -ge 2 ]; then
    targets+=(--target "$2")
    shift 2
  else
    options+=("$1")
    shift
  fi
done
# A build folder made before is configured again only when options are given:
# the build itself runs CMake again when a CMakeLists.txt changed.
if [ ! -f "$build_dir/build.ninja" ] || [ ${#options[@]} -gt 0 ]; then
  cmake -S . -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1" ${options[@]+"${options[@]}"} >/dev/null
fi
cmake --build "$build_dir" -j"${VANTOREL_JOBS:-$(nproc)}" "${targets[@]}"
