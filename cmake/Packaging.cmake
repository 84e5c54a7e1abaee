# Installing and packaging on Linux.
#
#   cmake --install build                      bundles into <prefix>/lib/vst3 and <prefix>/lib/lv2,
#                                              VST3 presets into <prefix>/share/vst3/presets/Sorvane Audio/Sorvane,
#                                              sorvane-render into <prefix>/bin (prefix /usr/local)
#   cmake -B build -DSORVANE_USER_INSTALL=ON   then cmake --install build: bundles into ~/.vst3 and
#                                              ~/.lv2, VST3 presets into ~/.vst3/presets/Sorvane Audio/Sorvane,
#                                              sorvane-render into ~/.local/bin
#   cmake --build build --target package       build/sorvane_1.3.0_amd64.deb, laid out for /usr
#                                              (build-arm64/sorvane_1.3.0_arm64.deb from the cross build)
#
# Hosts look for plug-ins in ~/.vst3 and ~/.lv2, not ~/.local/lib/vst3, so a
# per-user install needs its own layout rather than --prefix ~/.local.

if (NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
    return()
endif()

option (SORVANE_USER_INSTALL "Install into this user's plug-in folders (~/.vst3, ~/.lv2, ~/.local/bin)" OFF)

# VST3 hosts on Linux look for presets in ~/.vst3/presets/<vendor>/<plug-in>
# and <prefix>/share/vst3/presets/<vendor>/<plug-in>.
if (SORVANE_USER_INSTALL)
    set (SORVANE_VST3_INSTALL_DIR "$ENV{HOME}/.vst3")
    set (SORVANE_LV2_INSTALL_DIR "$ENV{HOME}/.lv2")
    set (SORVANE_BIN_INSTALL_DIR "$ENV{HOME}/.local/bin")
    set (SORVANE_VST3_PRESET_INSTALL_DIR "$ENV{HOME}/.vst3/presets/Sorvane Audio/Sorvane")
else()
    set (SORVANE_VST3_INSTALL_DIR "lib/vst3")
    set (SORVANE_LV2_INSTALL_DIR "lib/lv2")
    set (SORVANE_BIN_INSTALL_DIR "bin")
    set (SORVANE_VST3_PRESET_INSTALL_DIR "share/vst3/presets/Sorvane Audio/Sorvane")
endif()

# The bundles are folders (the VST3's shared object as JUCE lays it out; the
# LV2's object with the .ttl files cmake/Lv2Bundle.cmake writes), so whole
# folders are installed. Their paths come from the targets, so installing
# names the build's real artefacts. `cmake --install` does not build: run the
# build first. The package target builds everything before packing.
get_target_property (sorvane_vst3_artefact Sorvane_VST3 JUCE_PLUGIN_ARTEFACT_FILE)
get_target_property (sorvane_lv2_artefact Sorvane_LV2 JUCE_PLUGIN_ARTEFACT_FILE)

install (DIRECTORY "$<GENEX_EVAL:${sorvane_vst3_artefact}>"
         DESTINATION "${SORVANE_VST3_INSTALL_DIR}"
         USE_SOURCE_PERMISSIONS
         COMPONENT plugins)

install (DIRECTORY "$<GENEX_EVAL:${sorvane_lv2_artefact}>"
         DESTINATION "${SORVANE_LV2_INSTALL_DIR}"
         USE_SOURCE_PERMISSIONS
         COMPONENT plugins)

# The factory presets the build made with the bundles (tools/presets); the LV2
# ones are inside the LV2 bundle already.
if (TARGET sorvane_presets)
    install (DIRECTORY "${SORVANE_VST3_PRESET_DIR}/"
             DESTINATION "${SORVANE_VST3_PRESET_INSTALL_DIR}"
             COMPONENT plugins
             FILES_MATCHING PATTERN "*.vstpreset")
endif()

if (TARGET sorvane-render)
    install (TARGETS sorvane-render
             RUNTIME DESTINATION "${SORVANE_BIN_INSTALL_DIR}"
             COMPONENT tools)
endif()

#==============================================================================
# Debian package: cpack -G DEB, or the "package" target.
set (CPACK_GENERATOR "DEB")
set (CPACK_PACKAGE_NAME "sorvane")
set (CPACK_PACKAGE_VENDOR "Sorvane Audio")
set (CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set (CPACK_PACKAGE_CONTACT "Sorvane Audio <support@sorvane.audio>")
set (CPACK_PACKAGE_DESCRIPTION_SUMMARY "Sorvane exciter audio plug-in (VST3, LV2) and command-line renderer")
set (CPACK_PACKAGE_DESCRIPTION
     "Sorvane is a harmonic exciter: it adds brightness and presence by generating
harmonics from the upper part of the signal and blending them back in.
This package installs the VST3 and LV2 plug-ins into /usr/lib/vst3 and
/usr/lib/lv2 and sorvane-render, which runs audio files through the plug-in
from the command line.")
set (CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set (CPACK_STRIP_FILES ON)
set (CPACK_ERROR_ON_ABSOLUTE_INSTALL_DESTINATION ON)

set (CPACK_DEBIAN_PACKAGE_NAME "sorvane")
set (CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set (CPACK_DEBIAN_PACKAGE_VERSION "${PROJECT_VERSION}")
set (CPACK_DEBIAN_PACKAGE_MAINTAINER "Sorvane Audio <support@sorvane.audio>")
set (CPACK_DEBIAN_PACKAGE_SECTION "sound")
set (CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set (CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://sorvane.audio")
# dpkg-shlibdeps (from dpkg-dev) works out Depends from what the plug-ins and
# the renderer link.
set (CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# A cross build's package is for the target's architecture, not this
# machine's (build-arm64/sorvane_1.3.0_arm64.deb); dpkg-shlibdeps then looks
# up the target's libraries, which multiarch installs beside the host's.
if (CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE)
    execute_process (COMMAND dpkg-architecture -t "${CMAKE_LIBRARY_ARCHITECTURE}" -qDEB_HOST_ARCH
                     OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                     OUTPUT_STRIP_TRAILING_WHITESPACE
                     ERROR_QUIET)
endif()

include (CPack)
