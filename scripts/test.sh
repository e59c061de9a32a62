#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test on a virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
xvfb-run -a ctest --test-dir build --output-on-failure --parallel "$(nproc)"
