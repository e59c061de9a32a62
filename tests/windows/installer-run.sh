#!/usr/bin/env bash
# Makes the installer and the .zip from a Windows build tree, checks what the .zip holds, and
# tries the installer under Wine (installer-test.sh), with one more check after each install:
# the installed renderer, given the installed bundle, renders exactly what its built-in
# processor renders.
#
#   tests/windows/installer-run.sh WINDOWS_BUILD_TREE SCRATCH_FOLDER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tree=${1:?usage: $0 WINDOWS_BUILD_TREE SCRATCH_FOLDER}
scratch=${2:?usage: $0 WINDOWS_BUILD_TREE SCRATCH_FOLDER}
rm -rf "$scratch"
mkdir -p "$scratch"

made=$("$here/../../scripts/package-windows.sh" --build "$tree" "$scratch/out")
setup=$(tail -n 1 <<<"$made")
zip=$(head -n 1 <<<"$made")

# The .zip carries the bundle and the licences: QIM PITCH's and those of the libraries in it.
# (Python's zipfile reads it: the test command installs Python, not unzip.)
listed=$(python3 -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$zip")
for entry in "QIM PITCH.vst3/Contents/x86_64-win/QIM PITCH.vst3" LICENSE.txt \
    THIRD-PARTY-LICENCES.txt README.txt; do
    grep -q -x -F "$entry" <<<"$listed" || {
        echo "FAIL: $zip lacks $entry"
        exit 1
    }
done
third_party=$(python3 -c 'import sys, zipfile; sys.stdout.write(zipfile.ZipFile(sys.argv[1]).read("THIRD-PARTY-LICENCES.txt").decode())' "$zip")
for library in "png: Debian's source package libpng1.6" "zlib: Debian's package" \
    "mingw-w64-runtime: " "gcc-runtime: " "ffmpeg: Debian's source package ffmpeg"; do
    grep -q -F "$library" <<<"$third_party" || {
        echo "FAIL: the .zip's THIRD-PARTY-LICENCES.txt lacks \"$library\""
        exit 1
    }
done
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
