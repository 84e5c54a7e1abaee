# Cross build for 64-bit ARM Linux on a Debian machine of another processor
# (scripts/build-arm64.sh passes it as -DCMAKE_TOOLCHAIN_FILE):
#
#   compiler       Debian's g++-aarch64-linux-gnu
#   libraries      the :arm64 -dev packages, installed beside the host's through
#                  multiarch (/usr/lib/aarch64-linux-gnu), found by the target's
#                  pkg-config and CMake's multiarch search
#   JUCE           the host's package: its modules are source code, its CMake
#                  files are the same for every target, and juceaide, which
#                  the build runs, must run on this machine
#   emulator       programs built here that the build itself runs (the preset
#                  maker, test discovery) and ctest run under qemu's user mode
#
# On an arm64 machine none of this is needed: the plain build is native.

set (CMAKE_SYSTEM_NAME Linux)
set (CMAKE_SYSTEM_PROCESSOR aarch64)
set (CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set (CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set (CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set (PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config for the target's libraries")

include ("${CMAKE_CURRENT_LIST_DIR}/HostJuce.cmake")

# scripts/run-arm64.sh finds the arm64 libraries the way this needs them.
get_filename_component (_sorvane_source_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set (CMAKE_CROSSCOMPILING_EMULATOR "${_sorvane_source_root}/scripts/run-arm64.sh" CACHE FILEPATH "Runs aarch64 programs on this machine")
