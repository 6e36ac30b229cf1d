# Cross build for 32-bit Windows with MinGW-w64 (i686), tests run under Wine.
# What it builds runs on Windows XP SP3 and later.
#
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
#
# The win32-threads flavour of the compilers, never the posix one: the posix
# flavour links winpthreads, which imports GetTickCount64, and Windows XP's
# loader refuses a program that imports anything its kernel lacks. The price
# is std::thread and std::mutex, which this flavour of GCC 12 does not have;
# nothing we ship needs them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(DALCREST_MINGW_PREFIX i686-w64-mingw32)

find_program(DALCREST_MINGW_CC NAMES ${DALCREST_MINGW_PREFIX}-gcc-win32 REQUIRED)
find_program(DALCREST_MINGW_CXX NAMES ${DALCREST_MINGW_PREFIX}-g++-win32 REQUIRED)
find_program(DALCREST_MINGW_RC NAMES ${DALCREST_MINGW_PREFIX}-windres REQUIRED)
set(CMAKE_C_COMPILER ${DALCREST_MINGW_CC})
set(CMAKE_CXX_COMPILER ${DALCREST_MINGW_CXX})
set(CMAKE_RC_COMPILER ${DALCREST_MINGW_RC})

set(CMAKE_FIND_ROOT_PATH /usr/${DALCREST_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The flags that make the binaries run on Windows XP and keep them lean are
# in cmake/windows-build.cmake, which the project includes on Windows.

# ctest runs each test executable under Wine; the caller chooses the
# WINEPREFIX and the display.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
