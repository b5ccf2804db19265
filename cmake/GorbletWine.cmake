# Runs the programs of a Windows cross-build under wine: ctest through
# CMAKE_CROSSCOMPILING_EMULATOR, scripts through the same wrapper
# (build/<preset>/wine-run.sh), so both see one wine setup.
if(CMAKE_CROSSCOMPILING_EMULATOR)
    return()
endif()
find_program(GORBLET_WINE NAMES wine64 wine DOC "wine, to run the Windows build")
find_program(GORBLET_WINESERVER NAMES wineserver64 wineserver DOC "wine's server")
if(NOT GORBLET_WINE OR NOT GORBLET_WINESERVER)
    message(STATUS "wine not found: the Windows programs and tests are built, but ctest cannot "
                   "run them (install Debian's wine64 and wine)")
    return()
endif()
set(GORBLET_WINEPREFIX ${CMAKE_BINARY_DIR}/wine)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)
