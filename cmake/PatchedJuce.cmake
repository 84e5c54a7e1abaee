# JUCE's plug-in wrappers (VST3, Standalone) are built from a copy of JUCE's
# juce_audio_plugin_client module in the build tree, with
# patches/juce_audio_plugin_client.patch applied: fixes to wrapper code that
# runs inside our bundle. Debian's JUCE stays the dependency and is never
# touched. The copy is made afresh at every configure; files whose content did
# not change keep their time stamps, so nothing recompiles needlessly.

find_program (SORVANE_PATCH_PROGRAM patch)

if (NOT SORVANE_PATCH_PROGRAM)
    message (FATAL_ERROR "The 'patch' program is needed to build the plug-in wrappers (Debian package 'patch'; scripts/install-deps.sh installs it).")
endif()

set (_juce_client_source "${JUCE_MODULES_DIR}/juce_audio_plugin_client")
set (_juce_client_patch "${CMAKE_CURRENT_SOURCE_DIR}/patches/juce_audio_plugin_client.patch")
set (_juce_staging "${CMAKE_BINARY_DIR}/juce-patched-staging")
set (_juce_patched "${CMAKE_BINARY_DIR}/juce-patched")
set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_juce_client_patch}")

file (REMOVE_RECURSE "${_juce_staging}")
file (COPY "${_juce_client_source}" DESTINATION "${_juce_staging}")

execute_process (
    COMMAND "${SORVANE_PATCH_PROGRAM}" -p1 --forward --batch --no-backup-if-mismatch --reject-file=- -i "${_juce_client_patch}"
    WORKING_DIRECTORY "${_juce_staging}"
    RESULT_VARIABLE _juce_patch_result
    OUTPUT_VARIABLE _juce_patch_output
    ERROR_VARIABLE _juce_patch_output)

if (NOT _juce_patch_result EQUAL 0)
    message (FATAL_ERROR
        "patches/juce_audio_plugin_client.patch no longer applies to the JUCE module in "
        "${_juce_client_source} (JUCE ${JUCE_VERSION}). It was written for JUCE 7.0.5; "
        "after an upgrade, check each hunk against the new wrapper code and make the patch again.\n"
        "${_juce_patch_output}")
endif()

file (GLOB_RECURSE _juce_patched_files RELATIVE "${_juce_staging}" "${_juce_staging}/*")

foreach (_file IN LISTS _juce_patched_files)
    get_filename_component (_directory "${_juce_patched}/${_file}" DIRECTORY)
    file (MAKE_DIRECTORY "${_directory}")
    file (COPY_FILE "${_juce_staging}/${_file}" "${_juce_patched}/${_file}" ONLY_IF_DIFFERENT)
endforeach()

file (REMOVE_RECURSE "${_juce_staging}")

# Every wrapper target compiles its sources from the copy. Their relative
# includes ("../utility/...") then resolve within the copy, and so must the
# module's own <juce_audio_plugin_client/...> includes: see
# sorvane_use_patched_juce below.
foreach (_kind VST3 Standalone utils)
    set (_target "juce_audio_plugin_client_${_kind}")

    if (TARGET "${_target}")
        get_target_property (_sources "${_target}" INTERFACE_SOURCES)
        string (REPLACE "${_juce_client_source}/" "${_juce_patched}/juce_audio_plugin_client/" _sources "${_sources}")
        set_target_properties ("${_target}" PROPERTIES INTERFACE_SOURCES "${_sources}")
    endif()
endforeach()

# Puts the patched copy first on the include path of the given targets, so that
# <juce_audio_plugin_client/...> names the same files as the wrappers' relative
# includes: a header reached both ways would otherwise be compiled twice.
function (sorvane_use_patched_juce)
    foreach (target IN LISTS ARGN)
        target_include_directories ("${target}" BEFORE PRIVATE "${_juce_patched}")
    endforeach()
endfunction()
