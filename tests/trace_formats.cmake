# Gathers the format of every trace line in the program's sources: the string literal
# that opens each call of show() or show_frame(). Writes one TRACE_FORMAT("...") line
# per distinct format to OUT, for the formatter's tests to hold against snprintf.
#   cmake -DSOURCES=<folder> -DOUT=<file> -P trace_formats.cmake
file(GLOB_RECURSE sources "${SOURCES}/*.cpp" "${SOURCES}/*.h")
list(SORT sources)
set(formats "")
foreach(source IN LISTS sources)
    file(READ "${source}" text)
    # Semicolons and brackets would split or join CMake's list elements: they stand
    # as placeholders until the file is written.
    string(REPLACE ";" "@semicolon@" text "${text}")
    string(REPLACE "[" "@open@" text "${text}")
    string(REPLACE "]" "@close@" text "${text}")
    string(REGEX MATCHALL "show(_frame)?\\([ \t\r\n]*\"([^\"\\\\]|\\\\.)*\"" calls "${text}")
    foreach(call IN LISTS calls)
        string(FIND "${call}" "\"" quote)
        string(SUBSTRING "${call}" ${quote} -1 literal)
        list(APPEND formats "${literal}")
    endforeach()
endforeach()
list(REMOVE_DUPLICATES formats)
list(SORT formats)
set(lines "// Generated from the sources by tests/trace_formats.cmake: do not edit.\n")
foreach(literal IN LISTS formats)
    string(APPEND lines "TRACE_FORMAT(${literal})\n")
endforeach()
string(REPLACE "@semicolon@" ";" lines "${lines}")
string(REPLACE "@open@" "[" lines "${lines}")
string(REPLACE "@close@" "]" lines "${lines}")
# Written only when it changes, so that the tests are not rebuilt for nothing.
file(WRITE "${OUT}.new" "${lines}")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
