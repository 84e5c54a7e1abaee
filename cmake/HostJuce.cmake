# For the cross toolchain files: use this machine's JUCE. Its modules are
# source code, its CMake files are the same for every target, and juceaide,
# which the build runs, must run here. Its config lies under the host's
# multiarch folder, which CMake's search for the target would not look in
# (nor in the target's own, which a multiarch install may also fill).

if (NOT JUCE_DIR)
    file (GLOB _sorvane_host_juce_configs "/usr/lib/*-linux-gnu*/cmake/JUCE-*/JUCEConfig.cmake")

    if (CMAKE_LIBRARY_ARCHITECTURE)
        list (FILTER _sorvane_host_juce_configs EXCLUDE REGEX "/${CMAKE_LIBRARY_ARCHITECTURE}/")
    endif()

    list (SORT _sorvane_host_juce_configs)

    if (_sorvane_host_juce_configs)
        list (GET _sorvane_host_juce_configs -1 _sorvane_host_juce_config)
        get_filename_component (_sorvane_host_juce_dir "${_sorvane_host_juce_config}" DIRECTORY)
        set (JUCE_DIR "${_sorvane_host_juce_dir}" CACHE PATH "The host's JUCE CMake config")
    endif()
endif()
