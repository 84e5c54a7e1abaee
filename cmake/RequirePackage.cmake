# Parts of the build that only the tests and benchmarks need look for their
# packages only when those are on. A missing one is named with the ways out,
# rather than with CMake's bare "not found", and the configuration goes on to
# name any other before it fails, so one install fixes them all.
#
#   sorvane_require_package (FOUND_VARIABLE "what" DEBIAN_PACKAGE OPTION...)
#
# OPTION... are the options that need it; those that are on are named.

include_guard (GLOBAL)

function (sorvane_require_package found what debian_package)
    if (${found})
        return()
    endif()

    set (needed_by "")
    set (switches "")
    foreach (option IN LISTS ARGN)
        if (${option})
            list (APPEND needed_by "${option}")
            string (APPEND switches " -D${option}=OFF")
        endif()
    endforeach()
    list (JOIN needed_by " and " needed_by)

    message (SEND_ERROR
        "${what} was not found; it is needed for ${needed_by}.\n"
        "Install it with scripts/install-deps.sh --tests (Debian's ${debian_package}), "
        "or configure without it:${switches}")
endfunction()
