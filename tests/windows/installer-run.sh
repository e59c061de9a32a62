#!/usr/bin/env bash
# Makes the installer from a Windows build tree and tries it under Wine (installer-test.sh),
# with one more check after each install: the installed renderer, given the installed bundle,
# renders exactly what its built-in processor renders.
#
#   tests/windows/installer-run.sh WINDOWS_BUILD_TREE SCRATCH_FOLDER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tree=${1:?usage: $0 WINDOWS_BUILD_TREE SCRATCH_FOLDER}
scratch=${2:?usage: $0 WINDOWS_BUILD_TREE SCRATCH_FOLDER}
rm -rf "$scratch"
mkdir -p "$scratch"

setup=$("$here/../../scripts/package-windows.sh" --build "$tree" "$scratch/out" | tail -n 1)
sox -n -r 44100 -c 2 "$scratch/in.wav" synth 1 sine 300-900 gain -6

# $1, $2, $3: the installed bundle, app and renderer (Linux paths, which Wine maps to Z:).
export QIM_RENDER_INPUT=$scratch/in.wav
export QIM_INSTALLED_CHECK='
    out=$(mktemp -d)
    "$QIM_WINE" "$3" render "$QIM_RENDER_INPUT" "$out/bundle.wav" --pitch 7 --plugin "$1" &&
        "$QIM_WINE" "$3" render "$QIM_RENDER_INPUT" "$out/built-in.wav" --pitch 7 &&
        cmp "$out/bundle.wav" "$out/built-in.wav"
    status=$?
    rm -rf "$out"
    exit $status'
QIM_WINDOWS_BUILD=$tree "$here/installer-test.sh" "$setup"
