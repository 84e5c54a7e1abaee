# Cross build for 64-bit Windows on a Debian machine
# (scripts/build-windows.sh passes it as -DCMAKE_TOOLCHAIN_FILE):
#
#   compiler       Debian's g++-mingw-w64-x86-64-posix (GCC with POSIX
#                  threads, which std::thread and std::mutex need)
#   libraries      zlib from libz-mingw-w64-dev; images through Windows' own
#                  Imaging Component (source/platform/WicImageFormats.cpp)
#   JUCE           the host's package, as for the arm64 build: its modules are
#                  source code, and juceaide, which the build runs, must run
#                  on this machine
#   emulator       Wine: programs built here that the build itself runs (the
#                  preset maker, test discovery) and ctest run under
#                  scripts/run-windows.sh

set (CMAKE_SYSTEM_NAME Windows)
set (CMAKE_SYSTEM_PROCESSOR AMD64)

set (CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set (CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set (CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set (CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set (CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set (CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

include ("${CMAKE_CURRENT_LIST_DIR}/HostJuce.cmake")

get_filename_component (_sorvane_source_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set (CMAKE_CROSSCOMPILING_EMULATOR "${_sorvane_source_root}/scripts/run-windows.sh" CACHE FILEPATH "Runs Windows programs on this machine")

# Everything static, libstdc++, libgcc and winpthread included (zlib too:
# see ZLIB_USE_STATIC_LIBS in CMakeLists.txt): the plug-in and the programs
# need no DLL beside them.
set (CMAKE_EXE_LINKER_FLAGS_INIT -static)
set (CMAKE_SHARED_LINKER_FLAGS_INIT -static)
set (CMAKE_MODULE_LINKER_FLAGS_INIT -static)
