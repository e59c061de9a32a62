# JUCE is the framework's code, not ours: the compiler's warnings should be about our code only.
#
# - JUCE's headers are system headers wherever they are included, so a warning inside one (GCC 12
#   finds dangling pointers in juce_ListenerList.h) is not repeated for every file of ours that
#   includes it, while our own headers and sources keep every warning.
# - JUCE's own translation units (the module .cpp files compiled into the plug-in's shared code,
#   the plug-in client wrappers) compile without warnings.
# Call qim_mark_juce_headers_as_system() after find_package(JUCE) and after the client is patched,
# and qim_quiet_juce_sources() in every directory that compiles JUCE sources.

function(qim_mark_juce_headers_as_system)
    set(juce_dirs)
    get_property(targets DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        if(target MATCHES "^juce_")
            get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
            if(dirs)
                set_property(TARGET ${target} APPEND PROPERTY INTERFACE_SYSTEM_INCLUDE_DIRECTORIES
                             ${dirs})
                list(APPEND juce_dirs ${dirs})
            endif()
        endif()
    endforeach()
    # The patched copy of the plug-in client (build/juce-patched) stays an ordinary include
    # directory: system directories are searched last, and the copy must be found before the
    # installed module. Only JUCE's own translation units include it.
    list(REMOVE_DUPLICATES juce_dirs)
    # For targets that take the shared code's include directories as a list (qim_use_juce_headers).
    set(QIM_JUCE_INCLUDE_DIRS ${juce_dirs} CACHE INTERNAL "JUCE's include directories")
endfunction()

function(qim_quiet_juce_sources)
    get_target_property(core_dirs juce::juce_core INTERFACE_INCLUDE_DIRECTORIES)
    list(GET core_dirs 0 modules_dir)
    get_target_property(client_path juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
    file(GLOB juce_sources ${modules_dir}/*/*.cpp ${client_path}/*/*.cpp)
    set_source_files_properties(${juce_sources} PROPERTIES COMPILE_OPTIONS -w)
endfunction()
