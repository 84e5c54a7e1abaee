# The Windows download: build-windows/Sorvane-<version>-windows-x64.zip, made
# by the target sorvane_windows_zip from what the build made. It holds the
# bundle, the factory presets laid out as Windows hosts look for them under
# Documents\VST3 Presets, and a README saying where each goes.

if (NOT WIN32 OR NOT TARGET sorvane_presets)
    return()
endif()

set (sorvane_zip_name "Sorvane-${PROJECT_VERSION}-windows-x64")
set (sorvane_zip_stage "${CMAKE_BINARY_DIR}/zip/${sorvane_zip_name}")
set (sorvane_zip "${CMAKE_BINARY_DIR}/${sorvane_zip_name}.zip")

add_custom_target (sorvane_windows_zip
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${CMAKE_BINARY_DIR}/zip" "${sorvane_zip}"
    COMMAND "${CMAKE_COMMAND}" -E copy_directory "${SORVANE_VST3_BUNDLE}" "${sorvane_zip_stage}/Sorvane.vst3"
    COMMAND "${CMAKE_COMMAND}" -E copy_directory "${SORVANE_VST3_PRESET_DIR}" "${sorvane_zip_stage}/VST3 Presets/Sorvane Audio/Sorvane"
    COMMAND "${CMAKE_COMMAND}" -E copy "${PROJECT_SOURCE_DIR}/resources/windows/README.txt" "${sorvane_zip_stage}/README.txt"
    COMMAND "${CMAKE_COMMAND}" -E chdir "${CMAKE_BINARY_DIR}/zip" "${CMAKE_COMMAND}" -E tar cf "${sorvane_zip}" --format=zip "${sorvane_zip_name}"
    BYPRODUCTS "${sorvane_zip}"
    COMMENT "Packing ${sorvane_zip_name}.zip"
    VERBATIM)
add_dependencies (sorvane_windows_zip Sorvane_VST3 sorvane_presets)
