#!/usr/bin/env bash
# Cross-builds the two C libraries JUCE's image code needs on Windows, libjpeg-turbo and libpng,
# from Debian's own source packages (Debian ships neither built for MinGW). Static libraries,
# headers and the one private libjpeg header JUCE's loader includes go into PREFIX; a stamp per
# library keeps a second run from building it again.
#
#   scripts/windows/build-image-libraries.sh PREFIX
set -euo pipefail
prefix=$(realpath -m "$1")
here=$(cd "$(dirname "$0")" && pwd)
toolchain="$here/../../cmake/toolchains/x86_64-w64-mingw32.cmake"

# The upstream versions these builds are known to work with: Debian's revisions of them are
# taken as the archive serves them (security updates change only the revision).
declare -A upstream=([libjpeg-turbo]=2.1.5 [libpng1.6]=1.6.39)

# apt-get source needs a deb-src entry; add Debian's own beside the deb entries when missing.
ensure_deb_src() {
    if grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        return
    fi
    echo "Adding Debian's source entries (deb-src) so that apt-get source can fetch the libraries"
    sed -e 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
        >/etc/apt/sources.list.d/qim-pitch-deb-src.sources
    apt-get update -qq
}

# Debian's versions of source package $1 whose upstream version is the pinned one, newest first.
source_versions() {
    apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' |
        grep -E "^([0-9]+:)?${upstream[$1]//./\\.}-" | sort -Vru
}

# Fetches and unpacks source package $1 (with Debian's patches) under the work folder; prints
# the unpacked folder. A mirror may list a revision it does not hold yet: the next one is tried.
# apt-get has checked the files against the archive's signed index, so dpkg-source need not.
fetch_source() {
    local name=$1 version
    for version in $(source_versions "$name"); do
        if (cd "$work" && apt-get source -qq --download-only "$name=$version" >/dev/null 2>&1); then
            (cd "$work" && dpkg-source --no-check -x "$name"_"${version#*:}".dsc "$name-src" >/dev/null)
            echo "$work/$name-src"
            return
        fi
    done
    echo "no source of $name ${upstream[$name]} could be fetched from Debian's archive" >&2
    exit 1
}

cross_build() {
    local source=$1 build=$2
    shift 2
    cmake -S "$source" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >/dev/null
    cmake --build "$build" --parallel "$(nproc)" >/dev/null
    cmake --install "$build" >/dev/null
}

mkdir -p "$prefix"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ ! -e "$prefix/.libjpeg-turbo-${upstream[libjpeg-turbo]}" ]; then
    ensure_deb_src
    echo "Cross-building libjpeg-turbo ${upstream[libjpeg-turbo]} for Windows"
    src=$(fetch_source libjpeg-turbo)
    cross_build "$src" "$work/jpeg-build" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=0 \
        -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF
    # JUCE's JPEG loader includes libjpeg's private jpegint.h, which includes jconfigint.h from
    # the build tree.
    cp "$src/jpegint.h" "$work/jpeg-build/jconfigint.h" "$prefix/include/"
    touch "$prefix/.libjpeg-turbo-${upstream[libjpeg-turbo]}"
fi

if [ ! -e "$prefix/.libpng-${upstream[libpng1.6]}" ]; then
    ensure_deb_src
    echo "Cross-building libpng ${upstream[libpng1.6]} for Windows"
    src=$(fetch_source libpng1.6)
    cross_build "$src" "$work/png-build" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
        -DPNG_EXECUTABLES=OFF -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a \
        -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include
    touch "$prefix/.libpng-${upstream[libpng1.6]}"
fi
