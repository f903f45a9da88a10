#!/usr/bin/env bash
# Installs what is missing (GoogleTest and the tools the tests use too),
# builds everything, and runs every test. VANTOREL_JOBS sets how many compile
# jobs and tests run at once (default: one a processor core).
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh test
# Configured each time: a folder that run.sh configured before GoogleTest
# was installed finds it now.
scripts/build.sh -DVANTOREL_TESTS=ON
cd "${VANTOREL_BUILD:-build}"
# A build that found no GoogleTest has no tests: that is a failure here.
ctest --output-on-failure --no-tests=error -j"${VANTOREL_JOBS:-$(nproc)}" --timeout 600
