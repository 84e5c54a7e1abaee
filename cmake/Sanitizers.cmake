# Compiler and linker flags of the instrumented builds, chosen by
# SORVANE_SANITIZE. Included from the top-level CMakeLists.txt before any
# target exists, so that JUCE's modules, the plug-in's code and the tests are
# all built the same way: a sanitizer only sees what it instruments.

set (sorvane_common_flags -fno-omit-frame-pointer -fno-sanitize-recover=all)

# JUCE's number parser (CharacterFunctions::readDoubleValue, behind every
# String::getFloatValue) lets its int exponent overflow on text with a dozen
# exponent digits. That one check stays recoverable so that
# tests/sanitizers/ubsan.supp can name JUCE's header; the scripts still halt on
# every report it does not name.
set (sorvane_ubsan_recover -fsanitize-recover=signed-integer-overflow)

if (SORVANE_SANITIZE STREQUAL "address")
    set (sorvane_sanitize_compile -fsanitize=address,undefined ${sorvane_common_flags} ${sorvane_ubsan_recover})
    set (sorvane_sanitize_link -fsanitize=address,undefined)
elseif (SORVANE_SANITIZE STREQUAL "thread")
    set (sorvane_sanitize_compile -fsanitize=thread ${sorvane_common_flags})
    set (sorvane_sanitize_link -fsanitize=thread)
elseif (SORVANE_SANITIZE STREQUAL "fuzzer")
    if (NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message (FATAL_ERROR "SORVANE_SANITIZE=fuzzer needs clang (configure with -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang)")
    endif()

    # Everything carries libFuzzer's coverage hooks; only the fuzz targets link
    # libFuzzer itself, with its main (see tests/fuzz).
    set (sorvane_sanitize_compile -fsanitize=fuzzer-no-link,address,undefined ${sorvane_common_flags} ${sorvane_ubsan_recover})
    set (sorvane_sanitize_link -fsanitize=address,undefined)
else()
    message (FATAL_ERROR "SORVANE_SANITIZE must be address, thread or fuzzer, not '${SORVANE_SANITIZE}'")
endif()

add_compile_options (${sorvane_sanitize_compile})
add_link_options (${sorvane_sanitize_link})

# The allocation counter replaces malloc; under a sanitizer the runtime owns
# malloc, so the counter compiles to its no-op (and says so).
add_compile_definitions (SORVANE_SANITIZED=1)

message (STATUS "Sorvane: instrumented build (${SORVANE_SANITIZE}): ${sorvane_sanitize_compile}")
