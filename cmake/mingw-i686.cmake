# Cross build for 32-bit Windows with MinGW-w64 (i686), tests run under Wine.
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

# The headers declare only what Windows XP has (0x0501), give or take
# SetDllDirectoryA, which XP SP1 brought but the headers file under Server
# 2003 (0x0502). What the binaries really import is pinned by
# tests/wine/check_binaries.sh.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0502 -DWINVER=0x0502")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0502 -DWINVER=0x0502")

set(CMAKE_FIND_ROOT_PATH /usr/${DALCREST_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every executable and DLL carries its own C++ runtime, so a program runs
# from any directory with nothing beside it but what it loads on purpose.
# Only the system's DLLs (and msvcrt.dll, which MinGW's C runtime is) remain
# as imports.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest runs each test executable under Wine; the caller chooses the
# WINEPREFIX and the display.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
