# The Windows build held to the Linux build on this machine, byte for byte
# (scripts/test-windows.sh configures the Windows build with
# SORVANE_LINUX_BUILD_DIR naming the Linux one). Each render of
# render-cases.txt, and the demo clip at 24 bits as a user gets it, goes
# through the Windows sorvane-render.exe and bundle under Wine and through the
# Linux ones; the factory presets each build saves, which hold the state its
# VST3 writes, must be the same files.

set (linux_build "${SORVANE_LINUX_BUILD_DIR}")
set (linux_render "${linux_build}/tools/sorvane-render")
set (linux_vst3 "${linux_build}/Sorvane_artefacts/Release/VST3/Sorvane.vst3")
set (test_audio "${linux_build}/tests/crossarch/sorvane_test_audio")
set (work "${CMAKE_CURRENT_BINARY_DIR}/windows-checks")

foreach (program IN ITEMS "${linux_render}" "${test_audio}")
    if (NOT EXISTS "${program}")
        message (FATAL_ERROR "SORVANE_LINUX_BUILD_DIR: ${program} is not built")
    endif()
endforeach()

# The Linux programs are not this build's targets, so ctest runs them as they
# are; the Windows ones go through scripts/run-windows.sh in same-render.sh.
add_test (NAME WindowsAgainstLinux.Signals
    COMMAND "${CMAKE_COMMAND}" -E chdir "${CMAKE_CURRENT_BINARY_DIR}" sh -c
        "rm -rf windows-checks && mkdir -p windows-checks/signals && '${test_audio}' write windows-checks/signals && '${linux_render}' --make-demo windows-checks/signals/demo.wav > /dev/null")
set_tests_properties (WindowsAgainstLinux.Signals PROPERTIES FIXTURES_SETUP windows_signals)

file (STRINGS "${CMAKE_CURRENT_LIST_DIR}/render-cases.txt" cases REGEX "^[^#]")
list (APPEND cases "demo clip, scripts/build.sh settings, 24-bit out|demo.wav|--input 3 --drive 85 --tone 95 --mix 70 --output -3|24-bit")

set (n 0)
foreach (case IN LISTS cases)
    math (EXPR n "${n} + 1")
    string (REPLACE "|" ";" fields "${case}")
    list (GET fields 0 name)
    list (GET fields 1 input)
    list (LENGTH fields count)
    set (settings "")
    set (depth "")
    if (count GREATER 2)
        list (GET fields 2 settings)
    endif()
    if (count GREATER 3)
        list (GET fields 3 depth)
    endif()
    separate_arguments (settings UNIX_COMMAND "${settings}")
    if (NOT depth STREQUAL "24-bit")
        list (APPEND settings --float)
    endif()

    add_test (NAME "WindowsAgainstLinux.Render/${n}: ${name}"
        COMMAND "${CMAKE_CURRENT_LIST_DIR}/same-render.sh"
            "${linux_render}" "${linux_vst3}" $<TARGET_FILE:sorvane-render> "${SORVANE_VST3_BUNDLE}" "${test_audio}"
            "${work}/signals/${input}" "${work}/renders" "render-${n}" ${settings})
    set_tests_properties ("WindowsAgainstLinux.Render/${n}: ${name}" PROPERTIES FIXTURES_REQUIRED windows_signals LABELS windows)
endforeach()

add_test (NAME WindowsAgainstLinux.FactoryPresetFilesAreTheSame
    COMMAND diff -r "${linux_build}/presets/vst3" "${SORVANE_VST3_PRESET_DIR}")
