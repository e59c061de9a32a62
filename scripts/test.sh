#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test on a virtual display.
#
# The many-instance stress test runs on its own (see the README's reliability section): its
# comparison of twin instances still depends on when automation from another thread reaches
# each instance through the VST3 client, so it can report a difference that is not one.
# The fuzzers also run on their own: scripts/fuzz.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
xvfb-run -a ctest --test-dir build --output-on-failure --parallel "$(nproc)" \
    --exclude-regex 'Stress\.ManyInstances'
