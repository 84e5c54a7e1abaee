# The plug-in's parameters. source/plugin/parameters.tsv is their only source:
# this file reads it into CMake variables for the rest of the build (the
# factory-preset check, the LV2 ports) and writes it as a C++ header,
# <build>/generated/ParameterTable.h, declaring
#
#     namespace sorvane { struct ParameterInfo { ... }; inline constexpr std::array<ParameterInfo, N> parameterInfos { ... }; }
#
# which the INTERFACE target sorvane_parameter_table puts on the include path.
# The plug-in, the tools and the presets all read that header.
#
# Once included, it has set:
#   SORVANE_PARAMETER_IDS             the IDs in table order
#   SORVANE_PARAMETER_<id>_NAME       and _UNIT, _MIN, _MAX, _DEFAULT, _STEP, _DESCRIPTION

include_guard (GLOBAL)

get_filename_component (SORVANE_PARAMETER_TABLE "${CMAKE_CURRENT_LIST_DIR}/../source/plugin/parameters.tsv" ABSOLUTE)

set (SORVANE_PARAMETER_COLUMNS id name unit min max default step description)

include ("${CMAKE_CURRENT_LIST_DIR}/TsvTable.cmake")

macro (sorvane_parameter_row)
    list (GET row_fields 0 sorvane_id)

    if (NOT sorvane_id MATCHES "^[a-z][a-z0-9_]*$")
        message (FATAL_ERROR "${row_where}: '${sorvane_id}' is not a parameter ID (lower case letters, digits and _)")
    endif()

    list (APPEND SORVANE_PARAMETER_IDS ${sorvane_id})
    set (sorvane_index 1)

    foreach (sorvane_column IN ITEMS NAME UNIT MIN MAX DEFAULT STEP DESCRIPTION)
        list (GET row_fields ${sorvane_index} SORVANE_PARAMETER_${sorvane_id}_${sorvane_column})
        math (EXPR sorvane_index "${sorvane_index} + 1")
    endforeach()

    foreach (sorvane_column IN ITEMS MIN MAX DEFAULT STEP)
        if (NOT SORVANE_PARAMETER_${sorvane_id}_${sorvane_column} MATCHES "^-?[0-9]+(\\.[0-9]+)?$")
            message (FATAL_ERROR "${row_where}: ${sorvane_id}'s ${sorvane_column} is not a number")
        endif()
    endforeach()
endmacro()

set (SORVANE_PARAMETER_IDS "")
sorvane_read_table ("${SORVANE_PARAMETER_TABLE}" ${SORVANE_PARAMETER_COLUMNS} sorvane_parameter_row)

if (SORVANE_PARAMETER_IDS STREQUAL "")
    message (FATAL_ERROR "${SORVANE_PARAMETER_TABLE}: no parameters in the table")
endif()

# "60" -> "60.0f", as a C++ float literal.
function (sorvane_float_literal value out)
    if (NOT value MATCHES "\\.")
        string (APPEND value ".0")
    endif()

    set (${out} "${value}f" PARENT_SCOPE)
endfunction()

function (sorvane_write_parameter_header header)
    set (rows "")
    set (indices "")
    set (index 0)

    foreach (id IN LISTS SORVANE_PARAMETER_IDS)
        set (numbers "")

        foreach (column IN ITEMS MIN MAX DEFAULT STEP)
            sorvane_float_literal ("${SORVANE_PARAMETER_${id}_${column}}" literal)
            string (APPEND numbers ", ${literal}")
        endforeach()

        string (APPEND rows "        { \"${id}\", \"${SORVANE_PARAMETER_${id}_NAME}\", \"${SORVANE_PARAMETER_${id}_UNIT}\"${numbers}, "
                            "\"${SORVANE_PARAMETER_${id}_DESCRIPTION}\" },\n")
        string (APPEND indices "        inline constexpr std::size_t ${id} = ${index};\n")
        math (EXPR index "${index} + 1")
    endforeach()

    string (CONCAT text "// Made by cmake/ParameterTable.cmake from source/plugin/parameters.tsv.\n"
              "// Edit the table, not this file: it is written anew at every configure.\n"
              "#pragma once\n\n"
              "#include <array>\n#include <cstddef>\n\n"
              "namespace sorvane\n{\n"
              "    // One parameter: its ID (the LV2 port symbol too), display name and unit,\n"
              "    // its range, default and step in its own unit, and a line saying what it does.\n"
              "    struct ParameterInfo\n    {\n"
              "        const char* id;\n"
              "        const char* name;\n"
              "        const char* unit;\n"
              "        float start, end, defaultValue, step;\n"
              "        const char* description;\n\n"
              "        constexpr float toNormalised (float value) const noexcept    { return (value - start) / (end - start); }\n"
              "    };\n\n"
              "    // In the order hosts list them.\n"
              "    inline constexpr std::array<ParameterInfo, ${index}> parameterInfos {{\n"
              "${rows}"
              "    }};\n\n"
              "    inline constexpr std::size_t numParameters = parameterInfos.size();\n\n"
              "    // Where each parameter stands in parameterInfos.\n"
              "    namespace parameterIndex\n    {\n"
              "${indices}"
              "    }\n}\n")

    sorvane_write_if_changed ("${header}" "${text}")
endfunction()

if (NOT CMAKE_SCRIPT_MODE_FILE)
    sorvane_write_parameter_header ("${CMAKE_BINARY_DIR}/generated/ParameterTable.h")
    set_property (DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${SORVANE_PARAMETER_TABLE}")

    add_library (sorvane_parameter_table INTERFACE)
    target_include_directories (sorvane_parameter_table INTERFACE "${CMAKE_BINARY_DIR}/generated")
endif()
