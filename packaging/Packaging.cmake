# The Debian package of the whole product (scripts/package.sh makes it with cpack): what goes
# where, and the package's control fields.
#
#   /usr/lib/vst3/QIM PITCH.vst3, /usr/lib/lv2/QIM PITCH.lv2   the plug-ins, as JUCE built them
#   /usr/bin/qim-pitch, /usr/bin/qim-pitch-app                 the renderer and the Standalone app
#   /usr/share/man/man1, applications, icons/hicolor           their manual pages, the menu entry
#   /usr/share/doc/qim-pitch                                   copyright, changelog.Debian.gz
#
# Nothing is written at install time and there are no maintainer scripts: Debian's triggers
# refresh the menu, the icon cache and the manual index. Depends comes from dpkg-shlibdeps and the libraries opened with dlopen.
#
# CPack rather than debhelper: the package is made from the very tree the tests build and check
# (debhelper builds a tree of its own, with its own build type and a second test run), this
# file and one script are all it takes, and the result is as clean for lintian.

set(packaging ${CMAKE_CURRENT_LIST_DIR})
set(staged ${CMAKE_BINARY_DIR}/packaging)

# One package per Debian release, each built on its release so that its dependencies name that
# release's libraries, told apart in Debian's usual way: 0.1.0-1~deb12u1 on Debian 12,
# 0.1.0-1~deb13u1 on Debian 13 (both sort before a plain 0.1.0-1). The changelog's top entry
# (packaging/changelog.Debian) is given that version and the release's name; an entry of its own
# would need a later date than the release's, which is the date the package carries.
file(STRINGS /etc/os-release os_release REGEX "^(ID|VERSION_ID|VERSION_CODENAME)=")
foreach(line IN LISTS os_release)
    if(line MATCHES "^([A-Z_]+)=\"?([^\"]*)\"?$")
        set(os_${CMAKE_MATCH_1} "${CMAKE_MATCH_2}")
    endif()
endforeach()
set(QIM_DEBIAN_REVISION 1)
file(READ ${packaging}/changelog.Debian changelog)
if(os_ID STREQUAL debian AND os_VERSION_ID MATCHES "^[0-9]+$")
    set(QIM_DEBIAN_REVISION "1~deb${os_VERSION_ID}u1")
    string(REGEX REPLACE "^qim-pitch \\([^)]*\\) [a-z-]+;"
           "qim-pitch (${PROJECT_VERSION}-${QIM_DEBIAN_REVISION}) ${os_VERSION_CODENAME};"
           changelog "${changelog}")
endif()
file(WRITE ${staged}/changelog.Debian.new "${changelog}")
file(COPY_FILE ${staged}/changelog.Debian.new ${staged}/changelog.Debian ONLY_IF_DIFFERENT)
file(REMOVE ${staged}/changelog.Debian.new)

# Manual pages and the changelog as Debian wants them: gzip -9 without name or time stamp.
add_custom_command(OUTPUT ${staged}/qim-pitch.1
    COMMAND ${CMAKE_COMMAND} -E make_directory ${staged}
    COMMAND qim-pitch-manual > ${staged}/qim-pitch.1
    DEPENDS qim-pitch-manual
    COMMENT "Writing the manual page of qim-pitch")
set(compressed)
foreach(source ${staged}/qim-pitch.1 ${packaging}/qim-pitch-app.1 ${staged}/changelog.Debian)
    get_filename_component(name ${source} NAME)
    add_custom_command(OUTPUT ${staged}/${name}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${staged}
        COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${source} ${staged}/${name}.gz
        DEPENDS ${source} VERBATIM)
    list(APPEND compressed ${staged}/${name}.gz)
endforeach()
add_custom_target(package-files ALL DEPENDS ${compressed})

# Whole bundles, as JUCE wrote them. install(DIRECTORY) gives files 0644 and folders 0755,
# which is what Debian wants for plug-in libraries.
set(vst3 "$<TARGET_GENEX_EVAL:QimPitch_VST3,$<TARGET_PROPERTY:QimPitch_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>")
set(lv2 "$<TARGET_GENEX_EVAL:QimPitch_LV2,$<TARGET_PROPERTY:QimPitch_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>")
install(DIRECTORY "${vst3}/" DESTINATION "lib/vst3/QIM PITCH.vst3")
install(DIRECTORY "${lv2}/" DESTINATION "lib/lv2/QIM PITCH.lv2")
install(PROGRAMS $<TARGET_FILE:QimPitch_Standalone> DESTINATION bin RENAME qim-pitch-app)
install(PROGRAMS $<TARGET_FILE:qim-pitch> DESTINATION bin)
install(FILES ${staged}/qim-pitch.1.gz ${staged}/qim-pitch-app.1.gz DESTINATION share/man/man1)
install(FILES ${packaging}/qim-pitch-app.desktop DESTINATION share/applications)
install(FILES ${packaging}/qim-pitch.svg DESTINATION share/icons/hicolor/scalable/apps)
install(FILES ${packaging}/copyright ${staged}/changelog.Debian.gz DESTINATION share/doc/qim-pitch)

# The installed copies are stripped as Debian's own tools strip (the build tree keeps its
# symbols); plain `strip`, which CPack uses, leaves a .comment section and skips renamed files.
install(CODE "set(qim_strip \"${CMAKE_STRIP}\")")
install(CODE [[
    if(CMAKE_INSTALL_DO_STRIP)
        set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
        foreach(file "lib/vst3/QIM PITCH.vst3/Contents/x86_64-linux/QIM PITCH.so"
                     "lib/lv2/QIM PITCH.lv2/libQIM PITCH.so" "bin/qim-pitch-app" "bin/qim-pitch")
            execute_process(COMMAND "${qim_strip}" --remove-section=.comment
                                    --remove-section=.note "${root}/${file}"
                            COMMAND_ERROR_IS_FATAL ANY)
        endforeach()
    endif()
]])

# cpack packs what the last build made; scripts/package.sh builds first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qim-pitch)
set(CPACK_PACKAGE_VENDOR "QIM Audio")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QIM_DEBIAN_REVISION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "QIM Audio <packages@qim-audio.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# JUCE opens the X11 libraries with dlopen, which dpkg-shlibdeps cannot see: a window needs
# libX11 and libXext; the others add cursors, screens and the like.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6")
# qim-pitch opens FFmpeg's libraries with dlopen too, when it meets an M4A: the packages of the
# major versions it was built against (Debian names them by their sonames' numbers).
if(QIM_WITH_AVFORMAT)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(QIM_FFMPEG REQUIRED libavformat libavcodec libavutil)
    foreach(library avformat avcodec avutil)
        string(REGEX MATCH "^[0-9]+" major "${QIM_FFMPEG_lib${library}_VERSION}")
        string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", lib${library}${major}")
    endforeach()
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libxcursor1, libxinerama1, libxrandr2, libxrender1")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pitch shifter: VST3 and LV2 plug-ins, application and renderer")
set(CPACK_PACKAGE_DESCRIPTION [[
QIM PITCH shifts the pitch of a mono or stereo signal by up to two octaves
either way and mixes the shifted signal with the dry one. It comes as a
VST3 plug-in (/usr/lib/vst3) and an LV2 plug-in (/usr/lib/lv2) that hosts
find without configuration, as an application of its own (qim-pitch-app),
and as a command-line renderer for audio files (qim-pitch).]])
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
