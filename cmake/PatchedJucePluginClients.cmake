# JUCE's plug-in clients (VST3 and LV2), compiled from a patched copy of their module in the
# build tree.
#
# The installed JUCE stays untouched: each configure copies juce_audio_plugin_client into a
# staging folder, applies the patches of plugin/juce-patches in order, and mirrors the result
# into build/juce-patched (only changed files are rewritten, so a reconfigure does not force a
# rebuild). JUCE's client targets (juce_audio_plugin_client_VST3 and its siblings) then list the
# copy's sources instead of the installed ones. Configure fails if a patch does not apply exactly.
# Call it from the top-level directory before any target is created.

find_program(QIM_PATCH_PROGRAM patch REQUIRED)

function(qim_use_patched_juce_plugin_clients)
    set(patches
        ${PROJECT_SOURCE_DIR}/plugin/juce-patches/vst3-private-data-length.patch
        ${PROJECT_SOURCE_DIR}/plugin/juce-patches/vst3-private-data-bounded-read.patch
        ${PROJECT_SOURCE_DIR}/plugin/juce-patches/vst3-bus-count-refusal.patch
        ${PROJECT_SOURCE_DIR}/plugin/juce-patches/vst3-plugin-compatibility-class.patch
        ${PROJECT_SOURCE_DIR}/plugin/juce-patches/vst3-restore-supersedes-pending-reports.patch
        ${PROJECT_SOURCE_DIR}/plugin/juce-patches/vst3-program-change-notifies-preset-menu.patch
        ${PROJECT_SOURCE_DIR}/plugin/juce-patches/lv2-block-lengths.patch
        ${PROJECT_SOURCE_DIR}/plugin/juce-patches/lv2-control-port-parameters.patch)

    get_target_property(modules_dir juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
    set(module juce_audio_plugin_client)
    set(staging ${CMAKE_BINARY_DIR}/juce-patched-staging)
    set(patched ${CMAKE_BINARY_DIR}/juce-patched)

    file(REMOVE_RECURSE ${staging})
    file(COPY ${modules_dir}/${module} DESTINATION ${staging})

    foreach(patch_file IN LISTS patches)
        # No fuzz and no reversal: a patch that no longer matches JUCE exactly must stop the build.
        execute_process(
            COMMAND ${QIM_PATCH_PROGRAM} --batch --forward --fuzz=0 --no-backup-if-mismatch
                    -p1 -d ${staging}/${module} -i ${patch_file}
            RESULT_VARIABLE result
            OUTPUT_VARIABLE output
            ERROR_VARIABLE output)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "JUCE patch ${patch_file} does not apply to "
                                "${modules_dir}/${module}:\n${output}")
        endif()
        set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                     ${patch_file})
    endforeach()

    file(GLOB_RECURSE files RELATIVE ${staging} ${staging}/*)
    foreach(file IN LISTS files)
        get_filename_component(folder ${patched}/${file} DIRECTORY)
        file(MAKE_DIRECTORY ${folder})
        file(COPY_FILE ${staging}/${file} ${patched}/${file} ONLY_IF_DIFFERENT)
    endforeach()
    file(REMOVE_RECURSE ${staging})

    # Every client target compiles from the copy, and <juce_audio_plugin_client/...> finds the copy
    # first: a translation unit that mixed the copy's headers with the installed ones would see
    # each of them twice.
    set(targets juce_audio_plugin_client_utils)
    foreach(kind AU AUv3 AAX LV2 Standalone Unity VST VST3)
        if(TARGET juce_audio_plugin_client_${kind})
            list(APPEND targets juce_audio_plugin_client_${kind})
        endif()
    endforeach()
    foreach(target IN LISTS targets)
        get_target_property(sources ${target} INTERFACE_SOURCES)
        set(patched_sources ${sources})
        list(TRANSFORM patched_sources REPLACE "^${modules_dir}/${module}/" "${patched}/${module}/")
        if(sources STREQUAL patched_sources)
            message(FATAL_ERROR "${target} no longer lists its sources under "
                                "${modules_dir}/${module}; the patched copy would not be compiled")
        endif()
        set_property(TARGET ${target} PROPERTY INTERFACE_SOURCES ${patched_sources})
    endforeach()
    set_property(TARGET juce_audio_plugin_client PROPERTY INTERFACE_JUCE_MODULE_PATH ${patched})
    include_directories(BEFORE ${patched})
endfunction()
