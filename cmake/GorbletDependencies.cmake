# The libraries gorblet may build with, each behind a GORBLET_WITH_* option,
# looked up in one place. Each found library becomes an interface target
# (gorblet_dep_soxr, gorblet_dep_sndfile, gorblet_dep_ebur128,
# gorblet_dep_rubberband, gorblet_dep_fftw, gorblet_dep_mysofa) for the parts
# that use it to link privately; those parts also define GORBLET_HAVE_* for
# the code and the tests that must know what the build has. The Python
# module's pybind11 and interpreter are looked up here too
# (GORBLET_WITH_PYTHON).

# Resampling of inputs that are not at 44100 Hz needs libsoxr; builds without
# it (the Windows cross-build) refuse such files with a clear message instead.
option(GORBLET_WITH_SOXR "Resample non-44100 Hz input with libsoxr" ON)
# Inputs other than WAV (FLAC, Ogg Vorbis, Opus, MP3, AIFF, ...) and FLAC
# outputs go through libsndfile; builds without it (the Windows cross-build)
# read and write WAV only.
option(GORBLET_WITH_SNDFILE "Read other formats and write FLAC with libsndfile" ON)
# Loudness in LUFS needs libebur128; builds without it (the Windows
# cross-build) refuse --lufs with a message.
option(GORBLET_WITH_EBUR128 "Measure loudness with libebur128" ON)
# Shifting the pitch of talkers (--voices) needs Rubber Band 3, for its finer
# engine; builds without it (the Windows cross-build) refuse --voices.
option(GORBLET_WITH_RUBBERBAND "Shift the pitch of talkers with Rubber Band" ON)
# Convolution (binaural placement, rooms) needs FFTW3's single precision, and
# the binaural layout libmysofa for its HRTF sets; builds without them (the
# Windows cross-build) refuse --layout binaural and --room with a message.
option(GORBLET_WITH_FFTW "Convolve talkers and rooms with FFTW3" ON)
option(GORBLET_WITH_MYSOFA "Read HRTF sets (SOFA files) with libmysofa" ON)

# Talkers mixed and files read on threads of their own; a build without
# threads (the WebAssembly page's, which no static server can give the
# shared memory of threads) does the same work in turn on the caller.
option(GORBLET_WITH_THREADS "Mix talkers on threads of their own" ON)

if(GORBLET_WITH_SOXR OR GORBLET_WITH_SNDFILE OR GORBLET_WITH_EBUR128 OR GORBLET_WITH_RUBBERBAND
   OR GORBLET_WITH_FFTW OR GORBLET_WITH_MYSOFA)
    find_package(PkgConfig QUIET)
endif()

if(GORBLET_WITH_SOXR)
    add_library(gorblet_dep_soxr INTERFACE)
    if(PkgConfig_FOUND)
        pkg_check_modules(SOXR IMPORTED_TARGET soxr)
    endif()
    if(TARGET PkgConfig::SOXR)
        target_link_libraries(gorblet_dep_soxr INTERFACE PkgConfig::SOXR)
    else()
        find_path(SOXR_INCLUDE_DIR soxr.h)
        find_library(SOXR_LIBRARY soxr)
        if(NOT SOXR_INCLUDE_DIR OR NOT SOXR_LIBRARY)
            message(FATAL_ERROR "libsoxr not found: install libsoxr-dev, or configure with "
                                "-DGORBLET_WITH_SOXR=OFF to refuse input that is not at 44100 Hz")
        endif()
        target_include_directories(gorblet_dep_soxr INTERFACE ${SOXR_INCLUDE_DIR})
        target_link_libraries(gorblet_dep_soxr INTERFACE ${SOXR_LIBRARY})
    endif()
endif()

# A library that pkg-config must find, as the interface target `target`.
function(gorblet_require_module target prefix module package option without)
    if(PkgConfig_FOUND)
        pkg_check_modules(${prefix} IMPORTED_TARGET ${module})
    endif()
    if(NOT TARGET PkgConfig::${prefix})
        message(FATAL_ERROR "${module} not found: install ${package}, or configure with "
                            "-D${option}=OFF to ${without}")
    endif()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE PkgConfig::${prefix})
endfunction()

if(GORBLET_WITH_SNDFILE)
    gorblet_require_module(gorblet_dep_sndfile SNDFILE sndfile libsndfile1-dev
                           GORBLET_WITH_SNDFILE "read and write WAV files only")
endif()
if(GORBLET_WITH_EBUR128)
    gorblet_require_module(gorblet_dep_ebur128 EBUR128 libebur128 libebur128-dev
                           GORBLET_WITH_EBUR128 "build without --lufs")
endif()
if(GORBLET_WITH_RUBBERBAND)
    gorblet_require_module(gorblet_dep_rubberband RUBBERBAND rubberband>=3 librubberband-dev
                           GORBLET_WITH_RUBBERBAND "build without --voices")
endif()
if(GORBLET_WITH_FFTW)
    gorblet_require_module(gorblet_dep_fftw FFTW3F fftw3f libfftw3-dev GORBLET_WITH_FFTW
                           "build without --layout binaural and --room")
endif()
if(GORBLET_WITH_MYSOFA)
    gorblet_require_module(gorblet_dep_mysofa MYSOFA libmysofa libmysofa-dev GORBLET_WITH_MYSOFA
                           "build without --layout binaural")
endif()

# The Python module, built wherever pybind11 and the Python headers are
# found (Debian's pybind11-dev, python3-dev). It links the program's libraries,
# so they are made position-independent.
set(gorblet_python_default OFF)
if(NOT CMAKE_CROSSCOMPILING)
    # The system's python3, which the module is installed for, unless the
    # configure names another (-DPython3_EXECUTABLE=...). Found before
    # pybind11, which then takes it.
    if(NOT DEFINED Python3_EXECUTABLE AND EXISTS /usr/bin/python3)
        set(Python3_EXECUTABLE /usr/bin/python3)
    endif()
    find_package(Python3 COMPONENTS Interpreter Development.Module QUIET)
    if(Python3_FOUND)
        find_package(pybind11 CONFIG QUIET)
    endif()
    if(pybind11_FOUND)
        set(gorblet_python_default ON)
    endif()
endif()
option(GORBLET_WITH_PYTHON "Build the Python module gorblet" ${gorblet_python_default})
if(GORBLET_WITH_PYTHON)
    if(NOT pybind11_FOUND OR NOT Python3_FOUND)
        message(FATAL_ERROR "the Python module needs pybind11 and the Python headers: install "
                            "pybind11-dev and python3-dev, or configure with "
                            "-DGORBLET_WITH_PYTHON=OFF")
    endif()
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    # Nothing interposes the program's own functions, so position-independent
    # code may still inline them, and the program stays as fast.
    if(NOT MSVC)
        add_compile_options(-fno-semantic-interposition)
    endif()
endif()
