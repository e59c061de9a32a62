#!/usr/bin/env bash
# Writes into OUT what a build tree's engine makes of fixed inputs, as files that must be the
# same, byte for byte, from every Debian release's build (tests/releases/run.sh compares them):
#
#   trace.txt          qim-platform-trace's hashes of every scenario (the five programs, a sweep
#                      through all 481 pitches, mix and bypass changes between blocks, 1 and 2
#                      channels, three rates, blocks of 1 to 4096) on every code path of this
#                      machine and through the VST3 bundle as a host loads it
#   demo/*.wav         the demo's signal and its render through the VST3 bundle, per program
#   direct/*.wav       the same signal rendered without the bundle, per program
#
#   tests/releases/renders.sh BUILD OUT
set -euo pipefail
build=$(realpath "$1")
out=$2
bundle=$(cat "$build/vst3-bundle-path.txt")
mkdir -p "$out/direct"

"$build/tests/qim-platform-trace" render "$bundle" >"$out/trace.txt"
"$build/tools/qim-pitch" demo "$out/demo-all" --plugin "$bundle" >/dev/null
mkdir -p "$out/demo"
mv "$out"/demo-all/*.wav "$out/demo/"
rm -rf "$out/demo-all"
for program in 0 1 2 3 4; do
    "$build/tools/qim-pitch" render "$out/demo/input.wav" "$out/direct/program-$program.wav" \
        --program "$program"
done
