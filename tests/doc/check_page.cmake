# Checks the manual page PAGE against the program GORBLET.
#   CHECK=options: every option entry of --help ("-o, --output FILE") is an
#     entry of the page's OPTIONS section, spelt the same, and the other way
#     round, so that a new, renamed or dropped option fails here until the
#     page follows it.
#   CHECK=render: groff renders the page without a warning; says that it is
#     not installed otherwise, which CTest counts as a skip.

if(CHECK STREQUAL "options")
    execute_process(COMMAND ${GORBLET} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "gorblet --help exited with ${status}")
    endif()
    # An option entry of --help starts two blanks in; its description is
    # indented further.
    string(REGEX MATCHALL "\n  -[^\n]*" entries "\n${help}")
    set(in_help "")
    foreach(entry IN LISTS entries)
        string(STRIP "${entry}" entry)
        list(APPEND in_help "${entry}")
    endforeach()

    file(READ ${PAGE} page)
    string(FIND "${page}" "\n.SH OPTIONS" begin)
    if(begin EQUAL -1)
        message(FATAL_ERROR "${PAGE} has no OPTIONS section")
    endif()
    string(SUBSTRING "${page}" ${begin} -1 options)
    string(SUBSTRING "${options}" 1 -1 rest)
    string(FIND "${rest}" "\n.SH " end)
    if(NOT end EQUAL -1)
        string(SUBSTRING "${options}" 0 ${end} options)
    endif()
    # Each entry is the line after a .TP, in roff: font changes dropped and
    # \- read as -.
    string(REGEX MATCHALL "\n\\.TP\n[^\n]*" tags "${options}")
    set(in_page "")
    foreach(tag IN LISTS tags)
        string(REGEX REPLACE "^\n\\.TP\n" "" tag "${tag}")
        string(REGEX REPLACE "\\\\f[BIRP]" "" tag "${tag}")
        string(REPLACE "\\-" "-" tag "${tag}")
        list(APPEND in_page "${tag}")
    endforeach()

    set(missing ${in_help})
    list(REMOVE_ITEM missing ${in_page})
    set(extra ${in_page})
    list(REMOVE_ITEM extra ${in_help})
    set(problems "")
    foreach(entry IN LISTS missing)
        string(APPEND problems "\n  in --help but not in the page: ${entry}")
    endforeach()
    foreach(entry IN LISTS extra)
        string(APPEND problems "\n  in the page but not in --help: ${entry}")
    endforeach()
    list(LENGTH in_help count)
    if(count EQUAL 0)
        string(APPEND problems "\n  no option entries found in --help")
    endif()
    if(problems)
        message(FATAL_ERROR "${PAGE} and gorblet --help disagree:${problems}")
    endif()
    message(STATUS "${count} options in --help and in the page")
elseif(CHECK STREQUAL "render")
    find_program(GROFF groff)
    if(NOT GROFF)
        message(STATUS "groff is not installed: the rendering is not checked")
        return()
    endif()
    execute_process(COMMAND ${GROFF} -man -Tutf8 -ww -z ${PAGE} RESULT_VARIABLE status
                    ERROR_VARIABLE warnings)
    if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
        message(FATAL_ERROR "groff renders ${PAGE} with status ${status}:\n${warnings}")
    endif()
else()
    message(FATAL_ERROR "CHECK must be options or render, not '${CHECK}'")
endif()
