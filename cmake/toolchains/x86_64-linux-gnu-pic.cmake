# Builds static, position-independent libraries for 64-bit Linux with Debian's own GCC
# (scripts/libraries/targets/linux-x64-pic.sh): every object can go into a static PIE or a
# shared object. Libraries and headers come from the recipe's prefix (QIM_DEPS_PREFIX) before
# the system's.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
list(PREPEND CMAKE_PREFIX_PATH ${QIM_DEPS_PREFIX})
