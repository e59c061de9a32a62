#!/usr/bin/env bash
# First command for a fresh machine: installs what is missing, builds, and runs the demo:
# a generated signal rendered through the built VST3 bundle for every factory program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --build
scripts/build.sh
echo
echo "VST3 bundle: $(cat build/vst3-bundle-path.txt)"
echo
build/tools/qim-pitch demo out/demo --plugin "$(cat build/vst3-bundle-path.txt)"
