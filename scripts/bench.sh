#!/usr/bin/env bash
# The performance figures in one command: installs what is missing, builds the benchmarks and
# the renderer, then runs the engine benchmarks (processBlock next to the literal formulas and
# the bare cosines), the editor's repaint cost on a virtual display, the Standalone app's share of
# a JACK cycle at 64 and 256 frames (a JACK server of its own), and the end-to-end comparison with
# sox and rubberband (bench/compare.sh). Arguments go to the engine benchmarks,
# e.g. --benchmark_filter=stereo/block:512 or --benchmark_repetitions=5.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --parallel "$(nproc)" --target qim_engine_bench qim_editor_bench qim_jack_bench \
    qim-pitch

echo "Machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) CPUs"
echo
build/bench/qim_engine_bench --benchmark_min_time=0.2 "$@"
echo
xvfb-run -a build/bench/qim_editor_bench
echo
build/bench/qim_jack_bench
echo
bench/compare.sh
