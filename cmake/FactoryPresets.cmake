# The factory presets. presets/factory-presets.tsv is their only source: this
# file checks it at configure time and turns it into a C++ header,
# <build>/generated/FactoryPresets.h, declaring
#
#     namespace sorvane { struct FactoryPreset { ... }; inline constexpr FactoryPreset factoryPresets[] = { ... }; }
#
# which the INTERFACE target sorvane_factory_presets puts on the include path.
# The presets are also left in CMake variables for the LV2 bundle's turtle:
#   SORVANE_FACTORY_PRESET_NAMES         in table order
#   SORVANE_FACTORY_PRESET_<n>_VALUES    the n-th preset's values, in parameter table order
#   SORVANE_FACTORY_PRESET_<n>_PURPOSE
# A preset's material, the clip the figures tool measures it on, is a key of
# lower-case letters and '-'; the tool itself says if it makes no such clip.
# Editing the table re-runs the configure step. A table that is malformed
# (wrong number of fields, a value out of range or not a number, a name used
# twice) stops the configure with the table's file name and line number.
#
# It also runs on its own, to check a table and write the header anywhere:
#
#     cmake -DSORVANE_PRESET_TABLE=table.tsv -DSORVANE_PRESET_HEADER=out.h -P cmake/FactoryPresets.cmake

include_guard (GLOBAL)

if (CMAKE_SCRIPT_MODE_FILE)
    cmake_minimum_required (VERSION 3.22)
endif()

# The columns, in order: the name, one value per parameter of the parameter
# table, each held to that parameter's range, the material and the purpose.
include ("${CMAKE_CURRENT_LIST_DIR}/ParameterTable.cmake")
include ("${CMAKE_CURRENT_LIST_DIR}/TsvTable.cmake")
set (SORVANE_PRESET_COLUMNS name ${SORVANE_PARAMETER_IDS} material purpose)

# How a name is matched on the command line: case, '-' and '_' do not matter.
function (sorvane_preset_name_key name out)
    string (TOLOWER "${name}" key)
    string (REPLACE "-" " " key "${key}")
    string (REPLACE "_" " " key "${key}")
    set (${out} "${key}" PARENT_SCOPE)
endfunction()

# A text as the body of a C++ string literal. The table admits no backslash or
# double quote; a question mark is escaped so that no pair of them reads as a
# trigraph.
function (sorvane_preset_c_string text out)
    string (REPLACE "?" "\\?" text "${text}")
    set (${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# One row of the table: its values checked against the parameters' ranges and
# its name against the names before it, then added to `rows`.
macro (sorvane_factory_preset_row)
    set (values "")
    set (plain_values "")
    set (index 0)

    foreach (column IN LISTS SORVANE_PRESET_COLUMNS)
        list (GET row_fields ${index} field)
        math (EXPR index "${index} + 1")

        if (field STREQUAL "")
            message (FATAL_ERROR "${row_where}: the ${column} field is empty")
        endif()

        if (column STREQUAL "name")
            set (name "${field}")
        elseif (column STREQUAL "material")
            if (NOT field MATCHES "^[a-z]+(-[a-z]+)*$")
                message (FATAL_ERROR "${row_where}: material must be a clip's key, lower-case letters and '-' (got '${field}')")
            endif()

            set (material "${field}")
        elseif (column STREQUAL "purpose")
            set (purpose "${field}")
        else()
            if (NOT field MATCHES "^-?[0-9]+(\\.[0-9][0-9]?)?$")
                message (FATAL_ERROR "${row_where}: ${column} must be a number with at most two decimals (got '${field}')")
            endif()

            set (low ${SORVANE_PARAMETER_${column}_MIN})
            set (high ${SORVANE_PARAMETER_${column}_MAX})

            if (field LESS low OR field GREATER high)
                message (FATAL_ERROR "${row_where}: ${column} must be between ${low} and ${high} (got ${field})")
            endif()

            sorvane_float_literal ("${field}" literal)
            list (APPEND values "${literal}")
            list (APPEND plain_values "${field}")
        endif()
    endforeach()

    sorvane_preset_name_key ("${name}" key)
    list (FIND keys "${key}" earlier)

    if (NOT earlier EQUAL -1)
        list (GET key_wheres ${earlier} earlier_where)
        string (REGEX REPLACE "^.*:" "" earlier_line "${earlier_where}")
        message (FATAL_ERROR "${row_where}: the name '${name}' is already taken on line ${earlier_line} "
                             "(names are matched ignoring case, '-' and '_')")
    endif()

    list (APPEND keys "${key}")
    list (APPEND key_wheres "${row_where}")

    list (LENGTH preset_names preset_index)
    list (APPEND preset_names "${name}")
    set (SORVANE_FACTORY_PRESET_${preset_index}_VALUES "${plain_values}" PARENT_SCOPE)
    set (SORVANE_FACTORY_PRESET_${preset_index}_PURPOSE "${purpose}" PARENT_SCOPE)

    sorvane_preset_c_string ("${name}" name_literal)
    sorvane_preset_c_string ("${purpose}" purpose_literal)
    string (JOIN ", " values ${values})
    string (APPEND rows "        { ${name_literal}, ${purpose_literal}, \"${material}\", { ${values} } },\n")
endmacro()

function (sorvane_generate_factory_presets table header)
    set (keys "")
    set (key_wheres "")
    set (rows "")
    set (preset_names "")
    sorvane_read_table ("${table}" ${SORVANE_PRESET_COLUMNS} sorvane_factory_preset_row)

    if (rows STREQUAL "")
        message (FATAL_ERROR "${table}: no presets in the table")
    endif()

    set (SORVANE_FACTORY_PRESET_NAMES "${preset_names}" PARENT_SCOPE)

    list (LENGTH SORVANE_PARAMETER_IDS num_values)
    string (JOIN ", " value_names ${SORVANE_PARAMETER_IDS})
    set (text "// Made by cmake/FactoryPresets.cmake from ${table}.\n")
    string (APPEND text "// Edit the table, not this file: it is written anew at every configure.\n"
                        "#pragma once\n\n"
                        "#include <array>\n\n"
                        "namespace sorvane\n{\n"
                        "    // One factory preset: its name, what it is for, the clip sorvane-figures\n"
                        "    // measures it on, and the settings in the parameters' own units (%, dB),\n"
                        "    // in the parameter table's order (${value_names}).\n"
                        "    struct FactoryPreset\n    {\n"
                        "        const char* name;\n"
                        "        const char* purpose;\n"
                        "        const char* material;\n"
                        "        std::array<float, ${num_values}> values;\n"
                        "    };\n\n"
                        "    inline constexpr FactoryPreset factoryPresets[] = {\n"
                        "${rows}"
                        "    };\n}\n")

    sorvane_write_if_changed ("${header}" "${text}")
endfunction()

if (CMAKE_SCRIPT_MODE_FILE)
    if (NOT SORVANE_PRESET_TABLE OR NOT SORVANE_PRESET_HEADER)
        message (FATAL_ERROR "usage: cmake -DSORVANE_PRESET_TABLE=table.tsv -DSORVANE_PRESET_HEADER=out.h -P ${CMAKE_CURRENT_LIST_FILE}")
    endif()

    sorvane_generate_factory_presets ("${SORVANE_PRESET_TABLE}" "${SORVANE_PRESET_HEADER}")
    return()
endif()

get_filename_component (SORVANE_FACTORY_PRESET_TABLE "${CMAKE_CURRENT_LIST_DIR}/../presets/factory-presets.tsv" ABSOLUTE)
set (SORVANE_FACTORY_PRESET_HEADER_DIR "${CMAKE_BINARY_DIR}/generated")

sorvane_generate_factory_presets ("${SORVANE_FACTORY_PRESET_TABLE}" "${SORVANE_FACTORY_PRESET_HEADER_DIR}/FactoryPresets.h")
set_property (DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${SORVANE_FACTORY_PRESET_TABLE}")

add_library (sorvane_factory_presets INTERFACE)
target_include_directories (sorvane_factory_presets INTERFACE "${SORVANE_FACTORY_PRESET_HEADER_DIR}")
target_link_libraries (sorvane_factory_presets INTERFACE sorvane_parameter_table)
