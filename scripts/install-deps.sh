#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (and any named as arguments), only
# those that are missing. With --quick, only what the quick test loop needs: no third-party
# hosts and no fuzzing toolchain. With --build, only what building needs. With --windows, what the
# Windows cross-build and its checks under Wine need (scripts/build-windows.sh).
set -euo pipefail

scope=all
case "${1:-}" in
--quick) scope=quick; shift ;;
--build) scope=build; shift ;;
--windows) scope=windows; shift ;;
esac

# Names that differ between Debian releases are chosen here, by the release's number.
release=$(. /etc/os-release && echo "$VERSION_ID")

# JUCE 7.0.5: Debian 12's juce-modules-source is that JUCE, and its dependencies are the libraries
# JUCE links. Later releases ship another JUCE: the build unpacks Debian 12's packages of 7.0.5
# into the build tree (cmake/Juce.cmake), and the libraries that JUCE links are named here.
if [ "$release" = 12 ]; then
    juce_packages=(juce-modules-source)
else
    juce_packages=(
        libasound2-dev  # ALSA (juce_audio_devices)
        libfreetype-dev # typefaces (juce_graphics)
        libflac-dev     # Debian's JUCE reads FLAC and Ogg Vorbis with the system's libraries
        libvorbis-dev
        libpng-dev      # ... and images with the system's libpng, libjpeg and zlib
        libjpeg-dev
        zlib1g-dev
        libx11-dev      # the X11 headers JUCE's windowing code includes (the libraries are
        libxext-dev     # opened at run time)
        libxinerama-dev
        libxrandr-dev
        libxcursor-dev
    )
fi

windows_packages=(
    "${juce_packages[@]}"       # JUCE's sources and its CMake package (or what the fetched one needs)
    cmake
    make
    patch
    g++-mingw-w64-x86-64-posix  # MinGW-w64's GCC 12 with POSIX threads (std::thread, std::mutex)
    libz-mingw-w64-dev          # zlib built for MinGW (libpng and JUCE link it)
    dpkg-dev                    # apt-get source unpacks libjpeg-turbo and libpng with dpkg-source
    wine64                      # runs the Windows binaries and their checks
    nsis                        # makes the Windows installer (scripts/package-windows.sh)
    zip                         # the bundle's .zip for users who copy it by hand
    xvfb                        # a virtual display for the editor and the app under Wine
    xauth
)

packages=(
    "${juce_packages[@]}"
    libjack-jackd2-dev # the Standalone app's JACK support (JUCE opens libjack at run time)
    cmake
    make
    g++
    pkg-config
    patch             # applies plugin/juce-patches to a copy of JUCE's plug-in client at configure
    libsndfile1-dev   # the renderer reads Ogg Vorbis, Opus and CAF codecs, writes MP3 and Ogg Vorbis
    libmpg123-dev     # the renderer reads MP3
    libopusenc-dev    # the renderer writes Opus
    libavformat-dev   # the renderer reads and writes M4A (MP4 audio): FFmpeg's demuxer and muxer
    libavcodec-dev    # ... and its AAC and Apple Lossless decoders and AAC encoder
    libavutil-dev
    libgtest-dev
    libbenchmark-dev  # Google Benchmark, for bench/
)
if [ "$scope" != build ]; then
    packages+=(
        xvfb              # headless display for the GUI and host tests
        xauth
        fonts-dejavu-core # the typefaces the editor and its tests draw with
        xdotool           # Standalone app test: clicks and types into the app's window
        sox               # renderer tests: a common reader must take the WAV output without warnings
        ffmpeg            # renderer tests: makes MP3, Ogg, Opus, Wave64 and CAF inputs and decodes
                          # them independently of the renderer
    )
fi
if [ "$scope" = all ]; then
    packages+=(
        clang              # the fuzzing tree (scripts/fuzz.sh)
        libclang-rt-dev    # libFuzzer and the sanitizer runtimes for the release's clang
        ardour             # third-party host tests: Ardour 7's headless Lua session renders the bundles
        jackd2             # live test: a JACK server on the dummy back end, jack_connect ...
        lilv-utils         # third-party host tests: lv2info reads the LV2 bundle
        sordi              # third-party host tests: reads the LV2 bundle's Turtle description
        lv2file            # third-party host tests: renders through the LV2 at set ports and presets
        audacity           # third-party host tests: applies the LV2 bundle through its script pipe
        python3            # third-party host tests: drives Audacity (tests/hosts/audacity-render.py)
        dpkg-dev           # the package: dpkg-shlibdeps computes its dependencies
        file               # the package: CPack tells binaries by their type
        binutils           # the package: strips the installed copies
        lintian            # the package: Debian's own checker
        desktop-file-utils # the package: checks the menu entry
        man-db             # the package: formats the manual pages
        slurm-wlm          # cluster tests: a one-node Slurm runs the job-array script
        munge              # cluster tests: Slurm's authentication
        iproute2           # cluster tests: ss finds free ports for the Slurm daemons
        jq                 # cluster tests: reads the batch reports (JSON lines)
        parallel           # cluster tests: the README's GNU parallel line
        gstreamer1.0-tools # LV2 filter tests: gst-launch-1.0
        gstreamer1.0-plugins-bad  # LV2 filter tests: GStreamer's LV2 elements
        gstreamer1.0-plugins-good # LV2 filter tests: WAV and FLAC in and out of GStreamer
    )
fi

# jack-play and jack-record (the live test feeds and records the app with them) are in Debian 12
# only; where they are missing, that test says so and is skipped.
if [ "$scope" = all ] && [ "$release" = 12 ]; then
    packages+=(jack-tools)
fi

if [ "$scope" = all ]; then
    packages+=("${windows_packages[@]}")
elif [ "$scope" = windows ]; then
    packages=("${windows_packages[@]}")
fi

# Callers may name extra packages (the bench command adds its reference tools).
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
