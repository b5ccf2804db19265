# Cross-compiles gorblet for 64-bit Windows with Debian's MinGW-w64
# (package g++-mingw-w64-x86-64); the windows preset uses it:
#   cmake --preset windows
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(GORBLET_MINGW_TRIPLE x86_64-w64-mingw32)
# The posix thread model has the whole C++ thread library; Debian's default
# alternative is the win32 one, which lacks parts of it with GCC 12.
find_program(GORBLET_MINGW_CXX NAMES ${GORBLET_MINGW_TRIPLE}-g++-posix ${GORBLET_MINGW_TRIPLE}-g++
             REQUIRED)
set(CMAKE_CXX_COMPILER ${GORBLET_MINGW_CXX})
# GoogleTest's project enables C as well, which would otherwise find the
# host's compiler.
find_program(GORBLET_MINGW_CC NAMES ${GORBLET_MINGW_TRIPLE}-gcc-posix ${GORBLET_MINGW_TRIPLE}-gcc
             REQUIRED)
set(CMAKE_C_COMPILER ${GORBLET_MINGW_CC})
find_program(CMAKE_RC_COMPILER NAMES ${GORBLET_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${GORBLET_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
