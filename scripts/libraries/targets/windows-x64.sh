# 64-bit Windows, cross-compiled with Debian's MinGW-w64 (GCC 12, POSIX threads), as the rest of
# the Windows build is (cmake/toolchains/x86_64-w64-mingw32.cmake).
# shellcheck shell=bash disable=SC2034 # read by build-libraries.sh
target_packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev)
target_host=x86_64-w64-mingw32 # autotools' --host
target_cc=x86_64-w64-mingw32-gcc-posix
target_cxx=x86_64-w64-mingw32-g++-posix
target_tools_prefix=x86_64-w64-mingw32- # ar, ranlib, nm, strip
target_cflags=""
# MinGW-w64 10's checked string functions (_FORTIFY_SOURCE) need libssp, which nothing links:
# configure scripts that turn them on (Opus's) leave them off where the macro is defined.
target_cppflags="-D_FORTIFY_SOURCE=0"
target_cmake_toolchain=cmake/toolchains/x86_64-w64-mingw32.cmake
target_ffmpeg_options=(--target-os=mingw32 --arch=x86_64 --enable-cross-compile
                       --cross-prefix=x86_64-w64-mingw32- --enable-w32threads)
# zlib is Debian's build for MinGW.
target_zlib_include=/usr/x86_64-w64-mingw32/include
target_zlib_library=/usr/x86_64-w64-mingw32/lib/libz.a
# Libraries of the toolchain that end up in the binaries, with their licence texts.
target_licences=(
    zlib:/usr/share/doc/libz-mingw-w64/copyright
    mingw-w64-runtime:/usr/share/doc/mingw-w64-x86-64-dev/copyright
    gcc-runtime:/usr/share/doc/gcc-mingw-w64-base/copyright
)
