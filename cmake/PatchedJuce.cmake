# JUCE's plug-in wrappers (VST3, Standalone) are built from a copy of JUCE's
# juce_audio_plugin_client module in the build tree, with
# patches/juce_audio_plugin_client.patch applied: fixes to wrapper code that
# runs inside our bundle. On Windows, juce_graphics is built from a patched
# copy as well (patches/juce_graphics.patch). Debian's JUCE stays the
# dependency and is never touched. The copy is made afresh at every configure; files whose content did
# not change keep their time stamps, so nothing recompiles needlessly.

find_program (SORVANE_PATCH_PROGRAM patch)

if (NOT SORVANE_PATCH_PROGRAM)
    message (FATAL_ERROR "The 'patch' program is needed to build the plug-in wrappers (Debian package 'patch'; scripts/install-deps.sh installs it).")
endif()

set (_juce_patched "${CMAKE_BINARY_DIR}/juce-patched")

# Copies JUCE's module MODULE into the build tree, applies PATCH to the copy,
# and points the module's INTERFACE_TARGETS (the targets that compile the
# module's sources, juce::MODULE or the wrapper kinds) at the copy's sources.
function (_sorvane_patch_juce_module module patch)
    set (source "${JUCE_MODULES_DIR}/${module}")
    set (staging "${CMAKE_BINARY_DIR}/juce-patched-staging")
    set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${patch}")

    file (REMOVE_RECURSE "${staging}")
    file (COPY "${source}" DESTINATION "${staging}")

    execute_process (
        COMMAND "${SORVANE_PATCH_PROGRAM}" -p1 --forward --batch --no-backup-if-mismatch --reject-file=- -i "${patch}"
        WORKING_DIRECTORY "${staging}"
        RESULT_VARIABLE result
        OUTPUT_VARIABLE output
        ERROR_VARIABLE output)

    if (NOT result EQUAL 0)
        file (RELATIVE_PATH patch_name "${PROJECT_SOURCE_DIR}" "${patch}")
        message (FATAL_ERROR
            "${patch_name} no longer applies to the JUCE module in ${source} (JUCE ${JUCE_VERSION}). "
            "It was written for JUCE 7.0.5; after an upgrade, check each hunk against the new module "
            "code and make the patch again.\n${output}")
    endif()

    file (GLOB_RECURSE files RELATIVE "${staging}" "${staging}/*")

    foreach (file IN LISTS files)
        get_filename_component (directory "${_juce_patched}/${file}" DIRECTORY)
        file (MAKE_DIRECTORY "${directory}")
        file (COPY_FILE "${staging}/${file}" "${_juce_patched}/${file}" ONLY_IF_DIFFERENT)
    endforeach()

    file (REMOVE_RECURSE "${staging}")

    # The targets compile their sources from the copy. Relative includes
    # ("../utility/...") then resolve within the copy, and so must the module's
    # own <module/...> includes: see sorvane_use_patched_juce below.
    foreach (target IN LISTS ARGN)
        if (TARGET "${target}")
            get_target_property (sources "${target}" INTERFACE_SOURCES)
            string (REPLACE "${source}/" "${_juce_patched}/${module}/" sources "${sources}")
            set_target_properties ("${target}" PROPERTIES INTERFACE_SOURCES "${sources}")
        endif()
    endforeach()
endfunction()

_sorvane_patch_juce_module (juce_audio_plugin_client "${CMAKE_CURRENT_SOURCE_DIR}/patches/juce_audio_plugin_client.patch"
    juce_audio_plugin_client_VST3 juce_audio_plugin_client_Standalone juce_audio_plugin_client_utils)

# Debian has no libpng or libjpeg for Windows: there the image formats come
# from Windows' Imaging Component, in a file of ours that every target
# compiling juce_graphics compiles beside it.
if (WIN32)
    _sorvane_patch_juce_module (juce_graphics "${CMAKE_CURRENT_SOURCE_DIR}/patches/juce_graphics.patch" juce_graphics)
    target_sources (juce_graphics INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}/source/platform/windows/WicImageFormats.cpp")
    target_compile_definitions (juce_graphics INTERFACE SORVANE_WINDOWS_IMAGING_CODECS=1)
    target_link_libraries (juce_graphics INTERFACE windowscodecs ole32 uuid)
endif()

# Puts the patched copy first on the include path of the given targets, so that
# <juce_audio_plugin_client/...> names the same files as the wrappers' relative
# includes: a header reached both ways would otherwise be compiled twice.
function (sorvane_use_patched_juce)
    foreach (target IN LISTS ARGN)
        if (TARGET "${target}")
            target_include_directories ("${target}" BEFORE PRIVATE "${_juce_patched}")
        endif()
    endforeach()
endfunction()
