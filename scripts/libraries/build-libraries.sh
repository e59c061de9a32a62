#!/usr/bin/env bash
# Builds the C libraries qim-pitch and JUCE's image code link, static, for a target that Debian
# ships them for only as Linux libraries, from Debian's own source packages (Debian's patches
# applied; apt's signed indexes vouch for the files), at the versions Debian 12 ships:
#
#   scripts/libraries/build-libraries.sh TARGET PREFIX
#
# TARGET names a file in scripts/libraries/targets/ (windows-x64, linux-x64-pic): the compilers,
# the CMake toolchain file and what FFmpeg's configure needs to know. Headers, static libraries,
# pkg-config files and each library's licence texts (share/licences/NAME/) go into PREFIX. A
# stamp per library (PREFIX/.stamps) keeps a second run from building it again; a changed line
# of the table, or of the target, builds that library and the ones after it again.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
target=${1:?usage: build-libraries.sh TARGET PREFIX (TARGET: $(ls "$here/targets" | sed 's/\.sh$//' | tr '\n' ' '))}
prefix=$(realpath -m "${2:?usage: build-libraries.sh TARGET PREFIX}")
target_file=$here/targets/$target.sh
[ -f "$target_file" ] || {
    echo "no target $target: scripts/libraries/targets/ has $(ls "$here/targets" | tr '\n' ' ')" >&2
    exit 1
}
# shellcheck source=targets/windows-x64.sh
source "$target_file"

# The libraries, in build order (each may use those above it). `version` is Debian 12's upstream
# version: the newest Debian revision of it is built (a security update changes only the
# revision). `licences` are the source's licence files, installed with Debian's copyright file.
# Where Debian's package builds with autotools, so do we, so that the compiler sees the flags the
# Linux libraries were built with. A line ending in \ goes on with the next. FFmpeg is built
# with only what M4A needs (the MP4/MOV demuxer and muxers, the AAC decoder and encoder, the
# Apple Lossless decoder, the AAC parser and bitstream filter) and with its tables computed at
# build time: by this machine's C library, so that they hold the values Debian's FFmpeg computes
# at run time on Linux (computed by MinGW-w64's mathematics, the AAC decoder's cube-root and
# window tables differ in their last bits, and so do the samples it decodes).
read -r -d '' table <<'EOF' || true
# name        source          version build      licences                  configure options
ogg           libogg          1.3.5   autotools  COPYING
flac          flac            1.4.2   autotools  COPYING.Xiph              --disable-programs \
    --disable-examples --disable-cpplibs --disable-doxygen-docs --disable-xmms-plugin \
    --disable-oggtest --enable-sse --disable-stack-smash-protection
vorbis        libvorbis       1.3.7   autotools  COPYING                   --disable-docs \
    --disable-examples --disable-oggtest
opus          opus            1.3.1   autotools  COPYING                   --enable-custom-modes \
    --disable-doc --disable-extra-programs
opusenc       libopusenc      0.2.1   autotools  COPYING                   --disable-examples \
    --disable-doc
mpg123        mpg123          1.31.2  autotools  COPYING                   --disable-components \
    --enable-libmpg123 --with-default-audio=dummy
lame          lame            3.100   autotools  COPYING                   --disable-frontend \
    --disable-gtktest
sndfile       libsndfile      1.2.0   autotools  COPYING                   --disable-full-suite \
    --disable-sqlite --disable-alsa --enable-external-libs --enable-mpeg
ffmpeg        ffmpeg          5.1     ffmpeg     COPYING.LGPLv2.1,LICENSE.md --disable-everything \
    --disable-programs --disable-doc --disable-debug --disable-network --disable-autodetect \
    --disable-avdevice --disable-avfilter --disable-swscale --disable-swresample \
    --disable-postproc --enable-zlib --enable-demuxer=mov --enable-muxer=mov,mp4,ipod \
    --enable-decoder=aac,alac --enable-encoder=aac --enable-parser=aac \
    --enable-bsf=aac_adtstoasc --enable-hardcoded-tables
jpeg          libjpeg-turbo   2.1.5   cmake      LICENSE.md,README.ijg     -DENABLE_SHARED=OFF \
    -DENABLE_STATIC=ON -DWITH_SIMD=0 -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF
png           libpng1.6       1.6.39  cmake      LICENSE                   -DPNG_SHARED=OFF \
    -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF
EOF

# Flags for every library: Debian's optimisation level (its packages build with -O2) and the
# target's own (position-independent code for a Linux target).
base_cflags="-O2 $target_cflags"

# Compiler flags some libraries' configure scripts give only on Linux, given everywhere so that
# the other targets compile the same code the same way: libvorbis's configure turns on
# -ffast-math (and -mno-ieee-fp, -D_REENTRANT) only for Linux hosts.
declare -A extra_cflags=([vorbis]="-ffast-math -mno-ieee-fp -D_REENTRANT")

#------------------------------------------------------------------------------------------------
# What the recipe itself needs on this machine: the target's compilers, the build systems and
# the tools Debian's packages build with (autoreconf with libltdl's macros for mpg123, autogen
# for libsndfile's generated sources), nasm for FFmpeg's assembly, dpkg-source for Debian's
# patches. Installed only when missing.
install_missing() {
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return
    echo "Installing: ${missing[*]}"
    local as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${as_root[@]}" apt-get update -qq
    "${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# apt-get source needs a deb-src entry; Debian's own is added beside the deb entries when missing.
ensure_deb_src() {
    if grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        return
    fi
    echo "Adding Debian's source entries (deb-src) so that apt-get source can fetch the libraries"
    local as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(sudo)
    sed -e 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
        "${as_root[@]}" tee /etc/apt/sources.list.d/qim-pitch-deb-src.sources >/dev/null
    "${as_root[@]}" apt-get update -qq
}

# Debian's versions of source package $1 whose upstream version is $2 (or $2.N, or $2+ds: a
# repacked source), newest first.
source_versions() {
    local pinned=${2//./\\.}
    apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' |
        grep -E "^([0-9]+:)?${pinned}([.+][0-9a-z.]+)?-" | sort -Vru
}

# Fetches and unpacks source package $1 at upstream version $2, Debian's patches applied, into
# folder $3. A mirror may list a revision it does not hold yet: the next one is tried. apt-get
# checks each file against the archive's signed index, and dpkg-source checks them against the
# .dsc, so dpkg-source need not check the .dsc's own signature. An upstream signature (.asc)
# that the mirror lacks is left out: nothing is built from it.
fetch_source() {
    local name=$1 pinned=$2 into=$3 version dsc file missing
    for version in $(source_versions "$name" "$pinned"); do
        (cd "$work" && apt-get source -qq --download-only "$name=$version" >/dev/null 2>&1) || true
        dsc=$work/${name}_${version#*:}.dsc
        [ -f "$dsc" ] || continue
        missing=()
        for file in $(sed -n '/^Checksums-Sha256:/,/^[^ ]/s/^ [0-9a-f]\{64\} [0-9]* //p' "$dsc"); do
            [ -f "$work/$file" ] || missing+=("$file")
        done
        if [ ${#missing[@]} -gt 0 ]; then
            [[ ${missing[*]} =~ ^([^ ]+\.asc ?)+$ ]] || continue
            for file in "${missing[@]}"; do
                sed -i "/ ${file//./\\.}\$/d" "$dsc"
            done
        fi
        (cd "$work" && dpkg-source --no-check -x "$dsc" "$into" >/dev/null)
        echo "$name $version" >"$into/.debian-version"
        return
    done
    echo "no source of $name $pinned could be fetched from Debian's archive" >&2
    exit 1
}

#------------------------------------------------------------------------------------------------
# One function per build system. Each configures the source in $1 with the options that follow,
# builds it in a folder of its own and installs it into the prefix.

build_autotools() {
    local source=$1 name=$2
    shift 2
    mkdir -p "$work/$name-build"
    (
        cd "$work/$name-build"
        # As Debian's build does (dh_autoreconf): its patches change Makefile.am and configure.ac.
        (cd "$source" && autoreconf -fi) >autoreconf.log 2>&1 || fail_with autoreconf.log
        "$source/configure" --host="$target_host" --prefix="$prefix" --disable-shared \
            --enable-static CC="$target_cc" CXX="$target_cxx" AR="${target_tools_prefix}ar" \
            RANLIB="${target_tools_prefix}ranlib" NM="${target_tools_prefix}nm" \
            CFLAGS="$base_cflags ${extra_cflags[$name]:-}" CXXFLAGS="$base_cflags" \
            CPPFLAGS="-I$prefix/include $target_cppflags" LDFLAGS="-L$prefix/lib" \
            PKG_CONFIG="pkg-config --static" PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" \
            PKG_CONFIG_PATH= "$@" >configure.log 2>&1 || fail_with configure.log
        make -j2 >build.log 2>&1 || fail_with build.log
        make install >install.log 2>&1 || fail_with install.log
    )
}

build_cmake() {
    local source=$1 name=$2
    shift 2
    local build=$work/$name-build
    {
        cmake -S "$source" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/$target_cmake_toolchain" \
            -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
            -DCMAKE_C_FLAGS="$base_cflags" -DCMAKE_INSTALL_LIBDIR="$prefix/lib" \
            -DZLIB_LIBRARY="$target_zlib_library" -DZLIB_INCLUDE_DIR="$target_zlib_include" \
            -DQIM_DEPS_PREFIX="$prefix" "$@" &&
            cmake --build "$build" --parallel 2 && cmake --install "$build"
    } >"$work/$name.log" 2>&1 || fail_with "$work/$name.log"
}

build_ffmpeg() {
    local source=$1 name=$2
    shift 2
    mkdir -p "$work/$name-build"
    (
        cd "$work/$name-build"
        "$source/configure" --prefix="$prefix" --enable-static --disable-shared \
            --cc="$target_cc" --cxx="$target_cxx" --ar="${target_tools_prefix}ar" \
            --ranlib="${target_tools_prefix}ranlib" --nm="${target_tools_prefix}nm" \
            --strip="${target_tools_prefix}strip" --pkg-config=pkg-config \
            --pkg-config-flags=--static --extra-cflags="$base_cflags -I$target_zlib_include" \
            --extra-ldflags="-L$(dirname "$target_zlib_library")" \
            "${target_ffmpeg_options[@]}" "$@" >configure.log 2>&1 || fail_with configure.log
        make -j2 >build.log 2>&1 || fail_with build.log
        make install >install.log 2>&1 || fail_with install.log
    )
}

fail_with() {
    echo "--- the last lines of $1:" >&2
    tail -n 40 "$1" >&2
    exit 1
}

#------------------------------------------------------------------------------------------------
# What a library needs after its install.
after_install() {
    local name=$1 source=$2
    case $name in
    flac)
        # Static libFLAC on Windows is declared without dllimport only when FLAC__NO_DLL is
        # defined; its pkg-config file does not say so, so whatever compiles against it is told.
        sed -i 's/^Cflags: .*/& -DFLAC__NO_DLL/' "$prefix/lib/pkgconfig/flac.pc"
        ;;
    jpeg)
        # JUCE's JPEG loader includes libjpeg's private jpegint.h, which includes jconfigint.h
        # from the build tree.
        cp "$source/jpegint.h" "$work/$name-build/jconfigint.h" "$prefix/include/"
        ;;
    esac
}

# The licence texts a binary that contains the library must carry: the source's own files and
# Debian's copyright file, which names every holder; `source` says which source they came with.
install_licences() {
    local name=$1 source=$2 files=$3 file
    local into=$prefix/share/licences/$name
    rm -rf "$into" && mkdir -p "$into"
    for file in ${files//,/ }; do
        cp "$source/$file" "$into/"
    done
    cp "$source/debian/copyright" "$into/debian-copyright"
    echo "Debian's source package $(cat "$source/.debian-version")" >"$into/source"
}

#------------------------------------------------------------------------------------------------
install_missing "${target_packages[@]}" make cmake pkg-config autoconf automake libtool \
    libltdl-dev autogen nasm dpkg-dev xz-utils bzip2
mkdir -p "$prefix/.stamps" "$prefix/share/licences" "$prefix/lib/pkgconfig"
# zlib is the target toolchain's: its pkg-config file goes beside the others (libpng's names it).
cp "$(dirname "$target_zlib_library")/pkgconfig/zlib.pc" "$prefix/lib/pkgconfig/"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The libraries the target's toolchain brings (zlib, the compiler's runtime) are linked in too:
# their licence texts go beside the others.
for entry in "${target_licences[@]}"; do
    rm -rf "$prefix/share/licences/${entry%%:*}" && mkdir -p "$prefix/share/licences/${entry%%:*}"
    cp "${entry#*:}" "$prefix/share/licences/${entry%%:*}/debian-copyright"
    package=$(dpkg -S "${entry#*:}" | cut -d: -f1)
    echo "Debian's package $package $(dpkg-query -W -f='${Version}' "$package")" \
        >"$prefix/share/licences/${entry%%:*}/source"
done

# Each stamp's name carries a hash of the library's line, the functions that build it, the
# target and the stamp before it.
chain=$(sha256sum "$target_file" | cut -c1-16)
while read -r name package version build licences options; do
    [[ -z $name || $name == \#* ]] && continue
    chain=$({
        echo "$chain $name $package $version $build $licences $options ${extra_cflags[$name]:-}"
        declare -f "build_$build" after_install
    } | sha256sum | cut -c1-16)
    stamp=$prefix/.stamps/$name-$version-$chain
    [ -e "$stamp" ] && continue

    ensure_deb_src
    echo "Building $name $version for $target (from Debian's $package)"
    rm -f "$prefix/.stamps/$name-"*
    started=$SECONDS
    fetch_source "$package" "$version" "$work/$name-src"
    # shellcheck disable=SC2086 # the options are words
    "build_$build" "$work/$name-src" "$name" $options
    after_install "$name" "$work/$name-src"
    install_licences "$name" "$work/$name-src" "$licences"
    echo "  $(cat "$work/$name-src/.debian-version"), $((SECONDS - started)) s"
    cat "$work/$name-src/.debian-version" >"$stamp"
    rm -rf "$work/$name-src" "$work/$name-build"
done < <(sed -e ':a' -e '/\\$/N; s/\\\n//; ta' <<<"$table")
