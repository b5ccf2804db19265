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
endif()
