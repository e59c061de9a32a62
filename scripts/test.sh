#!/usr/bin/env bash
# Installs what is missing, builds (the Windows tree too: scripts/build-windows.sh), and runs
# every test on a virtual display, then the three fuzz targets for a bounded time
# (scripts/fuzz.sh, 60 s each unless QIM_FUZZ_SECONDS is set), then the other Debian release in
# clean roots of it, and both releases' packages (tests/releases/run.sh, as root).
# The stress test runs for QIM_STRESS_SECONDS (90 unless set) as one of the CTest tests.
#
#   scripts/test.sh           everything (what CI runs)
#   scripts/test.sh --quick   the quick loop: every test but the long checks (label long), the
#                             third-party hosts (label third-party), the Debian package (label
#                             package), the Windows build under Wine (label windows), the
#                             cluster and other batch tools (label cluster) and the app through
#                             JACK (label live), no fuzzing; installs only what that needs
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = --quick ]; then
    scripts/install-deps.sh --quick
    scripts/build.sh
    xvfb-run -a ctest --test-dir build --output-on-failure --parallel "$(nproc)" \
        --label-exclude 'long|third-party|package|windows|cluster|live'
    exit
fi

scripts/install-deps.sh
scripts/build.sh
scripts/build-windows.sh
xvfb-run -a ctest --test-dir build --output-on-failure --parallel "$(nproc)"
scripts/fuzz.sh
tests/releases/run.sh
