# GoogleTest for the tests of a Windows cross-build, compiled for the target
# from Debian's sources (package googletest): libgtest-dev holds Linux
# libraries only.

set(GORBLET_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest sources, built along with the tests of a Windows cross-build")
if(NOT EXISTS ${GORBLET_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "No GoogleTest sources in ${GORBLET_GTEST_SOURCE_DIR}: install "
                        "googletest, or configure with -DBUILD_TESTING=OFF")
endif()
# GoogleTest's own options are plain option() calls; these values must win.
set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
set(BUILD_GMOCK ON)
set(INSTALL_GTEST OFF)
set(BUILD_SHARED_LIBS OFF)
# On Windows GoogleTest does its locking with Windows' own calls; MinGW's
# pthreads stay out of the tests.
set(gtest_disable_pthreads ON)
# SYSTEM: its headers are not held to our warnings.
add_subdirectory(${GORBLET_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL
                 SYSTEM)

# Discovery runs the executables (under wine): at test time rather than after
# each link, so that building needs no wine, and with time for the first run
# to create wine's prefix.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
set(gorblet_discovery_timeout_s 120)
