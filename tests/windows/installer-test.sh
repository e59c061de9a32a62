#!/usr/bin/env bash
# Tries the Windows installer under Wine, in a private Wine prefix made for the run: installs
# it silently, checks where every file went, what Windows is told about it, and that the
# installed renderer runs; updates it in place; uninstalls it silently the way Windows does and
# checks that nothing is left behind, in C: and in the registry. Once into the default folder,
# once into a folder the user chose that holds a file of the user's, beside another vendor's
# plug-in.
#
#   tests/windows/installer-test.sh SETUP.exe [CHECK [ARG...]]
#
# CHECK, or else the shell command in QIM_INSTALLED_CHECK, runs after each install with three
# more arguments: the installed bundle folder, app and renderer as Linux paths. It gets
# WINEPREFIX (and HOME) of the prefix, QIM_WINE (the wine64 to run programs with: "$QIM_WINE"
# winepath -w FILE gives a Windows path) and the installed paths as Windows paths in
# QIM_INSTALLED_BUNDLE_WIN, QIM_INSTALLED_APP_WIN and QIM_INSTALLED_RENDERER_WIN. Its failure
# fails the test. With QIM_WINDOWS_BUILD=DIR, the tree the setup was made from, the installed
# files are compared with the tree's byte for byte.
#
# Exit 0 when every check passed; each failed one is printed.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)

setup=${1:?usage: $0 SETUP.exe [CHECK [ARG...]]}
setup=$(cd "$(dirname "$setup")" && pwd)/$(basename "$setup")
[ -f "$setup" ] || { echo "no installer at $setup" >&2; exit 2; }
shift
installed_check=("$@")
if [ ${#installed_check[@]} -eq 0 ] && [ -n "${QIM_INSTALLED_CHECK:-}" ]; then
    installed_check=(bash -c "$QIM_INSTALLED_CHECK" installed-check)
fi
build=${QIM_WINDOWS_BUILD:-}

# Debian's wine64 package puts its programs here, not on PATH.
wine=${QIM_WINE:-/usr/lib/wine/wine64}
wineserver=$(dirname "$wine")/wineserver
if [ ! -x "$wine" ] || [ ! -x "$wineserver" ]; then
    echo "needs Wine: apt-get install wine64 (or QIM_WINE=path of wine64)" >&2
    exit 2
fi
version=$(sed -n 's/^project(QimPitch VERSION \([0-9.]*\)[ )].*/\1/p' "$root/CMakeLists.txt")

scratch=$(mktemp -d)
export WINEPREFIX=$scratch/prefix
# The prefix's own home too: Wine links the user's Documents, Music... folders into the prefix,
# and nothing of the run should touch the real ones.
export HOME=$scratch/home
export WINEDEBUG=-all
# No menu entries on the Linux desktop for the Start-menu shortcuts (winemenubuilder), no
# offer to download Mono and Gecko; nothing here shows a window.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# Wine keeps its server's socket in a folder of TMPDIR, which would outlive the prefix.
export TMPDIR=$scratch/tmp
cleanup() {
    "$wineserver" -k 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
mkdir "$HOME" "$TMPDIR"

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() {
    failed=$((failed + 1))
    echo "FAIL: $*"
}
# expect WHAT COMMAND...: the command must succeed.
expect() {
    local what=$1
    shift
    if "$@"; then pass; else fail "$what"; fi
}
# expect_equal WHAT ACTUAL EXPECTED
expect_equal() {
    if [ "$2" = "$3" ]; then pass; else fail "$1: got '$2', expected '$3'"; fi
}

# A wine call returns when its program ends, but a program that starts another and ends (the
# uninstaller does: it runs a copy of itself from the temporary folder, which removes the
# original) returns early: waiting for the prefix's server to end waits for all of them.
run_windows() {
    "$wine" "$@"
    local status=$?
    "$wineserver" -w
    return $status
}

c=$WINEPREFIX/drive_c
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\QIM PITCH'
bundle_win='C:\Program Files\Common Files\VST3\QIM PITCH.vst3'
bundle=$c/'Program Files/Common Files/VST3/QIM PITCH.vst3'
vst3_folder=$c/'Program Files/Common Files/VST3'
# Wine's all-users Start menu, where SetShellVarContext all puts shortcuts.
start_menu=$c/'ProgramData/Microsoft/Windows/Start Menu/Programs/QIM PITCH'

# Everything in C:, but the copy of itself that an NSIS uninstaller runs from the temporary
# folder: it cannot remove the copy that is running, and leaves it to the next restart.
drive_listing() {
    (cd "$c" && find . ! -path './users/*/Temp/~nsu*' | LC_ALL=C sort)
}
# The machine's and the user's Software keys and their values, one line each, without the
# times of change and sorted; but NetworkCards, which Wine deletes and makes again as its
# programs start (so it may be there or not, anywhere in the file). Wine's server writes the
# files when it ends.
registry_listing() {
    local hive
    "$wineserver" -w
    for hive in system.reg user.reg; do
        awk -v hive="$hive" '
            /^\[/ {
                software = ($0 ~ /^\[Software\\\\/ && $0 !~ /\\\\NetworkCards[]\\]/)
                key = $0
                sub(/\] [0-9]+$/, "]", key)
                if (software) print hive " " key
                next
            }
            software && $0 != "" && !/^#time=/ { print hive " " key " " $0 }' "$WINEPREFIX/$hive"
    done | LC_ALL=C sort
}
# query_uninstall_key [/reg:32]: reg's listing of the uninstall key (in that view). Status 1
# when reg says there is no such key; any other failure of reg is said and gives status 2, so
# that a registry that could not be read is never taken for a key that is not there.
query_uninstall_key() {
    local status=0
    "$wine" reg query "$uninstall_key" "$@" >"$scratch/reg.out" 2>"$scratch/reg.err" || status=$?
    # Wine's reg says so on its standard output.
    if [ "$status" = 1 ] && grep -q "Unable to find the specified registry key" "$scratch/reg.out"; then
        return 1
    fi
    if [ "$status" != 0 ]; then
        echo "reg query $uninstall_key $* failed (status $status):" \
            "$(cat "$scratch/reg.out" "$scratch/reg.err" | tr -d '\r')" >&2
        return 2
    fi
    tr -d '\r' <"$scratch/reg.out"
}
# registry_values: the values of the uninstall key as NAME=DATA lines.
registry_values() {
    query_uninstall_key | sed -n 's/^    \([^ ].*[^ ]\)    REG_[A-Z_]*    \(.*\)$/\1=\2/p'
}
# no_uninstall_key [/reg:32]: reg says there is no uninstall key (in that view).
no_uninstall_key() {
    local status=0
    query_uninstall_key "$@" >/dev/null || status=$?
    [ "$status" = 1 ]
}
windows_to_linux() {
    local rest=${1#C:\\}
    printf '%s/%s' "$c" "${rest//\\//}"
}

echo "Making a Wine prefix (some 15 s)"
run_windows wineboot -i >/dev/null 2>&1 || { echo "wineboot failed" >&2; exit 2; }

# The version information that Windows shows in the setup program's properties.
version_string() {
    strings -el "$setup" | grep -x -A1 "$1" | sed -n 2p
}
expect_equal "setup: ProductName" "$(version_string ProductName)" "QIM PITCH"
expect_equal "setup: ProductVersion" "$(version_string ProductVersion)" "$version"
expect_equal "setup: FileVersion" "$(version_string FileVersion)" "$version"
expect_equal "setup: CompanyName" "$(version_string CompanyName)" "QIM Audio"
expect_equal "setup: LegalCopyright" "$(version_string LegalCopyright)" "QIM Audio"

# Checks the installation in INSTDIR (Windows path).
check_installed() {
    local instdir_win=$1 case=$2
    local instdir
    instdir=$(windows_to_linux "$instdir_win")
    local file
    for file in "$bundle/Contents/x86_64-win/QIM PITCH.vst3" \
        "$instdir/QIM PITCH.exe" "$instdir/qim-pitch.exe" "$instdir/Uninstall.exe" \
        "$instdir/README.txt" "$instdir/LICENSE.txt" "$instdir/THIRD-PARTY-LICENCES.txt" \
        "$start_menu/QIM PITCH.lnk"; do
        expect "$case: ${file#"$c"/} is installed" test -s "$file"
    done
    expect "$case: LICENSE.txt is the GPL-3" grep -q "GNU GENERAL PUBLIC LICENSE" "$instdir/LICENSE.txt"
    # Every library linked in, with its licence's own words.
    local library
    for library in "ffmpeg: Debian's source package ffmpeg 7:5.1" "flac: Debian's source package flac 1.4.2" \
        "lame: Debian's source package lame 3.100" "GNU LESSER GENERAL PUBLIC LICENSE" \
        "mpg123: Debian's source package mpg123 1.31.2" "ogg: Debian's source package libogg 1.3.5" \
        "opus: Debian's source package opus 1.3.1" "opusenc: Debian's source package libopusenc 0.2.1" \
        "sndfile: Debian's source package libsndfile 1.2.0" "vorbis: Debian's source package libvorbis 1.3.7" \
        "jpeg: Debian's source package libjpeg-turbo 1:2.1.5" "png: Debian's source package libpng1.6 1.6.39" \
        "zlib: Debian's package libz-mingw-w64" "mingw-w64-runtime: " "gcc-runtime: " \
        "GCC RUNTIME LIBRARY EXCEPTION"; do
        expect "$case: THIRD-PARTY-LICENCES.txt has \"$library\"" \
            grep -q -F "$library" "$instdir/THIRD-PARTY-LICENCES.txt"
    done
    expect "$case: the shortcut starts the installed app" \
        grep -a -q -F "$instdir_win\\QIM PITCH.exe" "$start_menu/QIM PITCH.lnk"
    if [ -n "$build" ]; then
        expect "$case: the installed bundle is the tree's" \
            diff -r "$(tr -d '\r' <"$build/vst3-bundle-path.txt")" "$bundle"
        expect "$case: the installed app is the tree's" \
            cmp -s "$(tr -d '\r' <"$build/standalone-path.txt")" "$instdir/QIM PITCH.exe"
        expect "$case: the installed renderer is the tree's" \
            cmp -s "$build/tools/qim-pitch.exe" "$instdir/qim-pitch.exe"
    fi

    # What Settings > Apps shows, in the 64-bit registry view only.
    local -A value=()
    local line
    while IFS= read -r line; do
        value[${line%%=*}]=${line#*=}
    done < <(registry_values)
    local uninstaller_win="$instdir_win\\Uninstall.exe"
    expect_equal "$case: DisplayName" "${value[DisplayName]:-}" "QIM PITCH"
    expect_equal "$case: DisplayVersion" "${value[DisplayVersion]:-}" "$version"
    expect_equal "$case: Publisher" "${value[Publisher]:-}" "QIM Audio"
    expect_equal "$case: UninstallString" "${value[UninstallString]:-}" "\"$uninstaller_win\""
    expect_equal "$case: QuietUninstallString" "${value[QuietUninstallString]:-}" "\"$uninstaller_win\" /S"
    expect_equal "$case: InstallLocation" "${value[InstallLocation]:-}" "$instdir_win"
    expect_equal "$case: DisplayIcon" "${value[DisplayIcon]:-}" "$instdir_win\\QIM PITCH.exe"
    expect_equal "$case: NoModify" "${value[NoModify]:-}" 0x1
    expect_equal "$case: NoRepair" "${value[NoRepair]:-}" 0x1
    local bytes
    bytes=$(find "$bundle" "$instdir"/{"QIM PITCH.exe",qim-pitch.exe,Uninstall.exe,README.txt,LICENSE.txt,THIRD-PARTY-LICENCES.txt} \
        -type f -printf '%s\n' | awk '{ total += $1 } END { print total }')
    local size_kb=$((${value[EstimatedSize]:-0})) installed_kb=$(((bytes + 1023) / 1024))
    local off=$((size_kb - installed_kb))
    expect "$case: EstimatedSize $size_kb KB is the installed $installed_kb KB" test "${off#-}" -le 4
    expect "$case: nothing in the 32-bit registry view" no_uninstall_key /reg:32

    # The renderer runs from where it was installed, with no DLL of the build tree in reach.
    local said
    said=$(cd "$scratch" && "$wine" "$instdir_win\\qim-pitch.exe" --version 2>&1 | tr -d '\r') || true
    expect_equal "$case: installed qim-pitch.exe --version" "$said" \
        "qim-pitch $version (QIM PITCH by QIM Audio)"

    if [ ${#installed_check[@]} -gt 0 ]; then
        expect "$case: ${installed_check[*]} (against the installed product)" \
            env QIM_WINE="$wine" QIM_INSTALLED_BUNDLE_WIN="$bundle_win" \
            QIM_INSTALLED_APP_WIN="$instdir_win\\QIM PITCH.exe" \
            QIM_INSTALLED_RENDERER_WIN="$instdir_win\\qim-pitch.exe" \
            "${installed_check[@]}" "$bundle" "$instdir/QIM PITCH.exe" "$instdir/qim-pitch.exe"
    fi
}

# Uninstalls the way Settings > Apps does silently, then compares C: and the registry with
# what they were before the install.
check_uninstalled() {
    local case=$1 drive_before=$2 registry_before=$3
    local quiet
    quiet=$(registry_values | sed -n 's/^QuietUninstallString=//p')
    if [[ $quiet =~ ^\"(.*)\"\ /S$ ]]; then
        expect "$case: the silent uninstall succeeds" run_windows "${BASH_REMATCH[1]}" /S
    else
        fail "$case: no QuietUninstallString to uninstall with"
    fi
    local left
    left=$(diff <(echo "$drive_before") <(drive_listing)) || true
    expect_equal "$case: C: after the uninstall" "$left" ""
    left=$(diff <(echo "$registry_before") <(registry_listing)) || true
    expect_equal "$case: Software registry keys after the uninstall" "$left" ""
    expect "$case: no uninstall key is left" no_uninstall_key
}

# 1. The default folder, the VST3 folder not there yet; updated in place before the uninstall.
case=default
drive_before=$(drive_listing)
registry_before=$(registry_listing)
expect "$case: the silent install succeeds" "$wine" "$setup" /S
check_installed 'C:\Program Files\QIM Audio\QIM PITCH' "$case"
# An earlier version's bundle file that this version does not have goes with the update.
touch "$bundle/Contents/x86_64-win/from-an-earlier-version.dll"
expect "$case: the silent update succeeds" "$wine" "$setup" /S
expect "$case: the update leaves no earlier file in the bundle" \
    test ! -e "$bundle/Contents/x86_64-win/from-an-earlier-version.dll"
check_installed 'C:\Program Files\QIM Audio\QIM PITCH' "$case, updated"
check_uninstalled "$case" "$drive_before" "$registry_before"

# 2. A folder the user chose, with a space in its name, that holds a file of the user's, and a
# VST3 folder that holds another vendor's plug-in: both stay.
case=chosen
mkdir -p "$c/Audio Tools" "$vst3_folder/Other.vst3/Contents/x86_64-win"
echo notes >"$c/Audio Tools/notes.txt"
echo other >"$vst3_folder/Other.vst3/Contents/x86_64-win/Other.vst3"
drive_before=$(drive_listing)
registry_before=$(registry_listing)
# NSIS takes /D= only last and unquoted, spaces and all. Wine quotes an argument that holds a
# space when it makes the Windows command line, and joins arguments with one space: the two
# halves passed apart make "/D=C:\Audio Tools" as typed in a Command Prompt.
expect "$case: the silent install succeeds" "$wine" "$setup" /S '/D=C:\Audio' 'Tools'
check_installed 'C:\Audio Tools' "$case"
check_uninstalled "$case" "$drive_before" "$registry_before"

echo "installer-test: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
