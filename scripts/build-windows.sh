#!/usr/bin/env bash
# Cross-builds the Windows product into build-windows/ from the same sources: the VST3 bundle
# (QIM PITCH.vst3/Contents/x86_64-win/QIM PITCH.vst3), the Standalone app and qim-pitch.exe,
# with MinGW-w64, and the checks that run them under Wine. Installs what is missing first; the
# image libraries cross-built from Debian's sources are kept in build-windows/deps, so a second
# run does not build them again.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --windows
deps=$PWD/build-windows/deps
scripts/windows/build-image-libraries.sh "$deps"

cmake -S . -B build-windows -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-w64-mingw32.cmake \
    -DQIM_WINDOWS_DEPS_PREFIX="$deps" >/dev/null
cmake --build build-windows --parallel "$(nproc)"
