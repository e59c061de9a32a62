#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test on a virtual display, then the two
# fuzz targets for a bounded time (scripts/fuzz.sh, 60 s each unless QIM_FUZZ_SECONDS is set).
#
# The stress test runs for QIM_STRESS_SECONDS (90 unless set) as one of the CTest tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
xvfb-run -a ctest --test-dir build --output-on-failure --parallel "$(nproc)"
scripts/fuzz.sh
