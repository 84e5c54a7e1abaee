# Reads the project's tab-separated tables (the parameters, the factory
# presets): blank lines and lines starting with # are skipped, the first other
# line must be the column header, and every row must have one field per
# column. The characters [ ] \ " and ; are refused anywhere, so that a row can
# go through a CMake list and into a C++ string literal as it is. A fault stops
# the configure with the table's file name and line number.
#
#     sorvane_read_table (TABLE COLUMNS... ROW_MACRO)
#
# calls the macro ROW_MACRO once per row, in the caller's scope, with the
# variables `row_where` ("table.tsv:12") and `row_fields` (the fields, stripped
# of surrounding blanks, as a list) set.
#
#     sorvane_write_if_changed (FILE TEXT)
#
# writes what is made from a table, only when it changes, so that a configure
# alone rebuilds nothing.

include_guard (GLOBAL)

macro (sorvane_read_table table)
    set (sorvane_table_columns ${ARGN})
    list (POP_BACK sorvane_table_columns sorvane_row_macro)

    if (NOT EXISTS "${table}")
        message (FATAL_ERROR "${table}: no such file")
    endif()

    file (READ "${table}" sorvane_table_content)
    list (LENGTH sorvane_table_columns sorvane_table_num_columns)
    string (JOIN ", " sorvane_table_column_names ${sorvane_table_columns})
    string (JOIN "\t" sorvane_table_header ${sorvane_table_columns})
    set (sorvane_table_line_number 0)
    set (sorvane_table_header_seen FALSE)

    # Line by line, by hand: the text must not go through a CMake list until it
    # is known to hold nothing that a list would split or group on.
    while (NOT sorvane_table_content STREQUAL "")
        string (FIND "${sorvane_table_content}" "\n" sorvane_table_newline)

        if (sorvane_table_newline EQUAL -1)
            set (sorvane_table_line "${sorvane_table_content}")
            set (sorvane_table_content "")
        else()
            string (SUBSTRING "${sorvane_table_content}" 0 ${sorvane_table_newline} sorvane_table_line)
            math (EXPR sorvane_table_next "${sorvane_table_newline} + 1")
            string (SUBSTRING "${sorvane_table_content}" ${sorvane_table_next} -1 sorvane_table_content)
        endif()

        math (EXPR sorvane_table_line_number "${sorvane_table_line_number} + 1")
        set (row_where "${table}:${sorvane_table_line_number}")
        string (REGEX REPLACE "\r$" "" sorvane_table_line "${sorvane_table_line}")

        if (sorvane_table_line MATCHES "^[ \t]*(#.*)?$")
            continue()
        endif()

        foreach (sorvane_table_forbidden IN ITEMS "[" "]" "\\" "\"")
            string (FIND "${sorvane_table_line}" "${sorvane_table_forbidden}" sorvane_table_position)

            if (NOT sorvane_table_position EQUAL -1)
                message (FATAL_ERROR "${row_where}: the character ${sorvane_table_forbidden} is not allowed in the table")
            endif()
        endforeach()

        string (FIND "${sorvane_table_line}" ";" sorvane_table_position)

        if (NOT sorvane_table_position EQUAL -1)
            message (FATAL_ERROR "${row_where}: the character ; is not allowed in the table")
        endif()

        if (NOT sorvane_table_header_seen)
            if (NOT sorvane_table_line STREQUAL sorvane_table_header)
                string (REPLACE "\t" " <tab> " sorvane_table_shown "${sorvane_table_header}")
                message (FATAL_ERROR "${row_where}: the first line that is not a comment must be the column header: ${sorvane_table_shown}")
            endif()

            set (sorvane_table_header_seen TRUE)
            continue()
        endif()

        string (REPLACE "\t" ";" row_fields "${sorvane_table_line}")
        list (LENGTH row_fields sorvane_table_count)

        if (NOT sorvane_table_count EQUAL sorvane_table_num_columns)
            message (FATAL_ERROR "${row_where}: ${sorvane_table_count} tab-separated fields, expected "
                                 "${sorvane_table_num_columns} (${sorvane_table_column_names})")
        endif()

        list (TRANSFORM row_fields STRIP)
        cmake_language (CALL ${sorvane_row_macro})
    endwhile()

    if (NOT sorvane_table_header_seen)
        message (FATAL_ERROR "${table}: no column header")
    endif()
endmacro()

function (sorvane_write_if_changed file text)
    set (old_text "")

    if (EXISTS "${file}")
        file (READ "${file}" old_text)
    endif()

    if (NOT old_text STREQUAL text)
        file (WRITE "${file}" "${text}")
    endif()
endfunction()
