#!/usr/bin/env bash
# First command for a fresh machine: installs what is missing, builds, and runs the demo:
# a generated signal rendered through the built VST3 bundle for every factory program, then a
# small library of the demo's files in four formats transposed by an octave as one batch.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --build
scripts/build.sh
echo
echo "VST3 bundle: $(cat build/vst3-bundle-path.txt)"
echo
build/tools/qim-pitch demo out/demo --plugin "$(cat build/vst3-bundle-path.txt)"

# A library of mixed formats in two folders, made from the demo's files with the plug-in
# bypassed (so only the format changes), then transposed an octave up on every core.
qim=build/tools/qim-pitch
library=out/batch-demo/library
mkdir -p "$library/tones" "$library/programs"
"$qim" render out/demo/input.wav "$library/tones/input.wav" --bypass --no-tail
"$qim" render out/demo/1-octave-up.wav "$library/programs/octave-up.flac" --bypass --no-tail
"$qim" render out/demo/3-fifth.wav "$library/programs/fifth.aiff" --bypass --no-tail
"$qim" render out/demo/4-detune.wav "$library/programs/detune.mp3" --bypass --no-tail
echo
echo "Batch: $library -> out/batch-demo/up-an-octave"
"$qim" render "$library" --out-dir out/batch-demo/up-an-octave --pitch 12 --overwrite \
    --plugin "$(cat build/vst3-bundle-path.txt)"
