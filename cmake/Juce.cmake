# JUCE 7.0.5, the framework of every build. Where the system's JUCE is 7.0.5 (Debian 12's
# juce-modules-source) it is used as installed. Elsewhere (Debian 13 ships JUCE 8.0.6, whose
# CMake package accepts only its own version) Debian 12's packages of JUCE 7.0.5 are fetched
# once by apt from the archive the machine already uses and unpacked into the build tree
# (scripts/fetch-juce.sh); the system's JUCE is left alone. docs/platforms.md says why.

set(QIM_JUCE_VERSION 7.0.5)

find_package(JUCE ${QIM_JUCE_VERSION} CONFIG QUIET)
if(NOT JUCE_FOUND)
    set(unpacked ${CMAKE_BINARY_DIR}/juce-${QIM_JUCE_VERSION})
    if(NOT EXISTS ${unpacked}/version)
        execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/fetch-juce.sh ${unpacked}
                        RESULT_VARIABLE fetched)
        if(NOT fetched EQUAL 0)
            message(FATAL_ERROR "JUCE ${QIM_JUCE_VERSION} is not installed and could not be "
                                "fetched from the Debian archive (scripts/fetch-juce.sh)")
        endif()
    endif()
    file(GLOB juce_config_dirs ${unpacked}/usr/lib/*/cmake/JUCE-${QIM_JUCE_VERSION})
    find_package(JUCE ${QIM_JUCE_VERSION} CONFIG REQUIRED PATHS ${juce_config_dirs}
                 NO_DEFAULT_PATH)
    file(READ ${unpacked}/version debian_version)
    string(STRIP "${debian_version}" debian_version)
    message(STATUS "JUCE ${QIM_JUCE_VERSION}: Debian's ${debian_version}, unpacked in ${unpacked}")
endif()
