#!/usr/bin/env bash
# Cross-builds the Windows product into build-windows/ from the same sources: the VST3 bundle
# (QIM PITCH.vst3/Contents/x86_64-win/QIM PITCH.vst3), the Standalone app and qim-pitch.exe,
# with MinGW-w64, and the checks that run them under Wine. Installs what is missing first. The
# C libraries (codecs and images) are built from Debian's sources by scripts/libraries into
# build-windows/deps, once: a second run reuses them.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --windows
deps=$PWD/build-windows/deps
nice -n 10 scripts/libraries/build-libraries.sh windows-x64 "$deps"

# Every codec on: a library missing from deps stops the configure rather than leaving its
# formats out.
cmake -S . -B build-windows -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-w64-mingw32.cmake \
    -DQIM_DEPS_PREFIX="$deps" -DQIM_WITH_FLAC=ON -DQIM_WITH_SNDFILE=ON \
    -DQIM_WITH_MPG123=ON -DQIM_WITH_OPUSENC=ON -DQIM_WITH_AVFORMAT=ON >/dev/null
cmake --build build-windows --parallel "$(nproc)"
