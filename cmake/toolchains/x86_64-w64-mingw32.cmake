# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (the POSIX-threads flavour, which
# std::thread and std::mutex need). The project's own flags stay in the top-level CMakeLists.txt.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QIM_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QIM_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QIM_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QIM_MINGW_TRIPLE}-windres)

# Libraries and headers come from the MinGW sysroot and from the folders the build script
# cross-builds into (QIM_DEPS_PREFIX); programs run during the build are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${QIM_MINGW_TRIPLE} ${QIM_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# JUCE's CMake package is the host's (it describes sources, not binaries), in Debian's multiarch
# folder, which a cross-build does not search by itself.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
list(APPEND CMAKE_PREFIX_PATH /usr/lib/x86_64-linux-gnu/cmake)

# pkg-config finds only what was cross-built (the host's .pc files describe Linux libraries).
# CMake reads this file again for each compiler check, in a project of its own that sees only the
# variables listed here; the environment is the process's, so a check that did not know the
# prefix would point pkg-config elsewhere for the rest of the first configuration.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QIM_DEPS_PREFIX)
if(QIM_DEPS_PREFIX)
    set(ENV{PKG_CONFIG_LIBDIR} "${QIM_DEPS_PREFIX}/lib/pkgconfig")
    set(ENV{PKG_CONFIG_PATH} "")
endif()

# Tests and tools built for Windows run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
