# Warnings are attached per target through this INTERFACE library, so that
# third-party code (GoogleTest, benchmark) is never compiled with them.
option(GORBLET_WERROR "Treat compiler warnings as errors" OFF)

add_library(gorblet_warnings INTERFACE)
if(MSVC)
    target_compile_options(gorblet_warnings INTERFACE /W4 $<$<BOOL:${GORBLET_WERROR}>:/WX>)
else()
    target_compile_options(gorblet_warnings INTERFACE
        -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
        $<$<BOOL:${GORBLET_WERROR}>:-Werror>)
    # g++ 12 at -O2 reports overlaps in std::string's operator+ that are not
    # there (GCC bug 105329: "accessing 9223372036854775810 or more bytes"),
    # in any code that adds a literal to a string; it would stop release
    # builds with warnings as errors, the Windows one among them.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(gorblet_warnings INTERFACE -Wno-restrict)
    endif()
endif()
