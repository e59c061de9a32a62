#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test on a virtual display.
#
# The many-instance stress test (90 s) and the fuzzers (scripts/fuzz.sh) run on their own for
# now; see the README's reliability section.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
xvfb-run -a ctest --test-dir build --output-on-failure --parallel "$(nproc)" \
    --exclude-regex 'Stress\.ManyInstances'
