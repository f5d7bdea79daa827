# 64-bit (x64) Windows, cross-built with Debian's MinGW-w64 toolchain; programs
# built here run under Wine, so ctest can run the cross-built tests.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(_triple x86_64-w64-mingw32)
# The posix thread model gives the test programs std::thread; the module
# itself uses no threads and links no thread library.
find_program(_cc NAMES ${_triple}-gcc-posix ${_triple}-gcc)
find_program(_cxx NAMES ${_triple}-g++-posix ${_triple}-g++)
find_program(_rc NAMES ${_triple}-windres)
if(NOT _cc OR NOT _cxx OR NOT _rc)
    message(FATAL_ERROR
        "The ${_triple} cross toolchain was not found. "
        "On Debian: apt-get install g++-mingw-w64-x86-64")
endif()
set(CMAKE_C_COMPILER ${_cc})
set(CMAKE_CXX_COMPILER ${_cxx})
set(CMAKE_RC_COMPILER ${_rc})

set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The emulator: Wine, quiet. Building needs no Wine; running tests does. The
# `wine` launcher hands 64-bit programs to the wine64 loader, which needs a
# 64-bit prefix (the default for a prefix made once wine64 is installed).
find_program(ORTAVEX_WINE NAMES wine)
find_program(ORTAVEX_WINE64_LOADER NAMES wine64 PATHS /usr/lib/wine)
if(ORTAVEX_WINE AND ORTAVEX_WINE64_LOADER)
    set(CMAKE_CROSSCOMPILING_EMULATOR env WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= ${ORTAVEX_WINE})
else()
    message(WARNING
        "wine64 was not found: the Windows tests cannot run. "
        "On Debian: apt-get install wine wine64")
endif()
