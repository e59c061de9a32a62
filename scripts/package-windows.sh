#!/usr/bin/env bash
# Makes the Windows installer and a zip of the VST3 bundle (for copying it in by hand) from the
# cross-compiled tree, and prints the installer's path last:
#
#   scripts/package-windows.sh                    -> out/qim-pitch-0.1.0-windows-x64-setup.exe
#                                                    out/qim-pitch-0.1.0-windows-x64-vst3.zip
#   scripts/package-windows.sh --build DIR [OUT]  the tree in DIR (default build-windows), the
#                                                 files into the folder OUT (default out)
#
# QIM_WINDOWS_BUILD=DIR does what --build DIR does. It does not build: the tree must hold
# vst3-bundle-path.txt, standalone-path.txt, tools/qim-pitch.exe and the licence texts of the
# libraries linked into them (deps/share/licences, from scripts/libraries). tests/windows/
# installer-test.sh tries the installer under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# Relative paths are the caller's, so they are resolved before anything changes directory.
build=${QIM_WINDOWS_BUILD:-$root/build-windows}
if [ "${1:-}" = --build ]; then
    build=${2:?--build needs a folder}
    shift 2
fi
[ -d "$build" ] || {
    echo "no Windows build tree at $build (make it, or name it with --build DIR)" >&2
    exit 1
}
build=$(cd "$build" && pwd)
out=$(mkdir -p "${1:-$root/out}" && cd "${1:-$root/out}" && pwd)

# What the project installs: only what is missing, quietly (as scripts/install-deps.sh does).
missing=()
for p in nsis zip file binutils; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}" >&2
    as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${as_root[@]}" apt-get update -qq >&2
    "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The version is the one the build itself was given.
version=$(sed -n 's/^project(QimPitch VERSION \([0-9.]*\)[ )].*/\1/p' "$root/CMakeLists.txt")
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || {
    echo "CMakeLists.txt: no project(QimPitch VERSION x.y.z ...) line" >&2
    exit 1
}
base=qim-pitch-$version-windows-x64

# The tree names where the build put the bundle and the app; a wrong file (a Linux build, a
# 32-bit one, a bundle without its DLL, a program that needs a DLL that Windows does not have)
# would install and fail only on the user's machine.
path_in() {
    [ -f "$build/$1" ] || {
        echo "$build/$1 is missing: is $build a Windows build tree?" >&2
        exit 1
    }
    tr -d '\r' <"$build/$1"
}
bundle=$(path_in vst3-bundle-path.txt)
app=$(path_in standalone-path.txt)
renderer=$build/tools/qim-pitch.exe
require_pe() {
    local kind
    kind=$(file -b -L "$1" 2>/dev/null) || true
    [[ $kind == PE32+* && $kind == *"($2)"* && $kind == *x86-64* ]] || {
        echo "$1: not a 64-bit Windows program of kind $2 (file says: ${kind:-nothing there})" >&2
        exit 1
    }
    # MinGW's runtime DLLs (libstdc++-6.dll, libgcc_s_seh-1.dll, libwinpthread-1.dll) and
    # cross-built libraries are on no Windows machine, and the installer ships none of them:
    # the build must link them statically.
    local foreign
    foreign=$(objdump -p "$1" | sed -n 's/^\tDLL Name: //p' | grep -i '^lib.*\.dll$' || true)
    [ -z "$foreign" ] || {
        echo "$1 needs DLLs that Windows does not have: ${foreign//$'\n'/ } (link them statically)" >&2
        exit 1
    }
}
require_pe "$bundle/Contents/x86_64-win/QIM PITCH.vst3" DLL
require_pe "$app" GUI
require_pe "$renderer" console

# The staged copies all get the release day as their time stamp, and makensis (Debian's) and
# zip -X take no other time from the build: the same tree gives the same bytes.
release_date=$(sed -n 's/^set(QIM_RELEASE_DATE "\(.*\)")/\1/p' "$root/CMakeLists.txt")
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(date -u -d "$release_date" +%s)}
export SOURCE_DATE_EPOCH

# Everything is made in a folder inside OUT, so that the finished files are renamed into place:
# an interrupted run leaves no half-written package under the final name.
scratch=$(mktemp -d "$out/.package-windows.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
stage=$scratch/stage       # the zip's contents; the installer takes the bundle and licence too
program=$scratch/program   # what goes into the installation folder
mkdir "$stage" "$program"
cp -rL "$bundle" "$stage/QIM PITCH.vst3"
cp -L "$app" "$program/QIM PITCH.exe"
cp -L "$renderer" "$program/qim-pitch.exe"

# Windows text files: CRLF line ends, so that every viewer shows the lines.
crlf() { sed 's/\r*$/\r/'; }

# The libraries built into the binaries (codecs, image libraries, zlib, the compiler's runtime)
# and their licences, which ask that a binary carry their texts: one file, a part per library.
licences=$build/deps/share/licences
[ -d "$licences" ] && [ -n "$(ls "$licences")" ] || {
    echo "$licences is missing: the libraries' licence texts come from scripts/libraries" >&2
    exit 1
}
third_party() {
    local rule name file
    rule=$(printf '=%.0s' {1..78})
    echo "QIM PITCH $version for Windows contains these libraries, each under its own licence."
    echo "Each part below names a library and the Debian source it was built from (with Debian's"
    echo "changes), and gives its licence texts and Debian's record of its copyright holders."
    for name in $(ls "$licences" | LC_ALL=C sort); do
        printf '\n%s\n%s: %s\n%s\n' "$rule" "$name" "$(cat "$licences/$name/source")" "$rule"
        for file in $(ls "$licences/$name" | LC_ALL=C sort); do
            [ "$file" = source ] && continue
            printf '\n----- %s -----\n\n' "$file"
            cat "$licences/$name/$file"
        done
    done
}
# GPL-3: the Debian JUCE that the binaries contain is used under it.
crlf </usr/share/common-licenses/GPL-3 >"$stage/LICENSE.txt"
third_party | crlf >"$stage/THIRD-PARTY-LICENCES.txt"
crlf >"$stage/README.txt" <<EOF
QIM PITCH $version, VST3 plug-in for 64-bit Windows, by QIM Audio

To install it by hand, copy the folder "QIM PITCH.vst3", whole, into

    C:\\Program Files\\Common Files\\VST3

(this needs administrator rights), then let your host scan for new plug-ins.
The setup program $base-setup.exe does the same, and also installs the
QIM PITCH application and the qim-pitch command-line renderer.

QIM PITCH is distributed under the GNU General Public License, version 3:
see LICENSE.txt. The libraries it contains, and their licences, are listed in
THIRD-PARTY-LICENCES.txt.
EOF
crlf >"$program/README.txt" <<EOF
QIM PITCH $version by QIM Audio

This folder holds

    QIM PITCH.exe   the plug-in as an application of its own (Start menu: QIM PITCH)
    qim-pitch.exe   the command-line renderer: renders audio files through the plug-in
    LICENSE.txt     the GNU General Public License, version 3: the licence of
                    QIM PITCH, the plug-in, the application and the renderer
    THIRD-PARTY-LICENCES.txt
                    the libraries they contain (codecs, image libraries, zlib,
                    the compiler's runtime) and the licence texts of each

The VST3 plug-in is in C:\\Program Files\\Common Files\\VST3\\QIM PITCH.vst3, where
every VST3 host looks for it.

The renderer runs in a Command Prompt or PowerShell. It is not on the PATH, and
this folder (under Program Files) is not one a user can write into, so go to the
folder that holds your audio files and call it by its full path (the setup
program's default folder is shown; use yours if you chose another):

    cd %USERPROFILE%\\Music
    "C:\\Program Files\\QIM Audio\\QIM PITCH\\qim-pitch.exe" render song.wav song-up.wav --pitch 12
    "C:\\Program Files\\QIM Audio\\QIM PITCH\\qim-pitch.exe" render Drums --out-dir Drums+7 --pitch 7

(in PowerShell, put & before the quoted path). Outputs are written where their
names say, relative to the folder you are in.

"qim-pitch.exe --help" lists its commands, "qim-pitch.exe render --help" tells
everything render does. Remove QIM PITCH in Settings > Apps.
EOF
find "$stage" "$program" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

# -WX: a warning (a missing page string, an unused define) fails the package.
makensis -V2 -WX \
    "-DVERSION=$version" \
    "-DVST3_BUNDLE=$stage/QIM PITCH.vst3" \
    "-DSTANDALONE_EXE=$program/QIM PITCH.exe" \
    "-DRENDERER_EXE=$program/qim-pitch.exe" \
    "-DLICENSE_FILE=$stage/LICENSE.txt" \
    "-DTHIRD_PARTY_FILE=$stage/THIRD-PARTY-LICENCES.txt" \
    "-DREADME_FILE=$program/README.txt" \
    "-DOUTFILE=$scratch/$base-setup.exe" \
    "$root/packaging/windows/installer.nsi" >&2

# The bundle folder at the top of the zip, entries in a fixed order.
(cd "$stage" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort | zip -q -X -@ "$scratch/vst3.zip")

mv -f "$scratch/vst3.zip" "$out/$base-vst3.zip"
mv -f "$scratch/$base-setup.exe" "$out/$base-setup.exe"
echo "$out/$base-vst3.zip"
echo "$out/$base-setup.exe"
