# 64-bit Linux, static and position-independent (the libraries of a program that carries them:
# a static PIE), with Debian's own GCC.
# shellcheck shell=bash disable=SC2034 # read by build-libraries.sh
target_packages=(gcc g++ zlib1g-dev)
target_host=x86_64-linux-gnu # autotools' --host
target_cc=gcc
target_cxx=g++
target_tools_prefix=""
target_cflags="-fPIC"
target_cppflags=""
target_cmake_toolchain=cmake/toolchains/x86_64-linux-gnu-pic.cmake
target_ffmpeg_options=(--target-os=linux --arch=x86_64 --enable-pic --enable-pthreads)
# zlib is Debian's static library (Debian compiles its packages position-independent).
target_zlib_include=/usr/include
target_zlib_library=/usr/lib/x86_64-linux-gnu/libz.a
# Libraries of the toolchain that end up in the binaries, with their licence texts.
target_licences=(
    zlib:/usr/share/doc/zlib1g-dev/copyright
)
