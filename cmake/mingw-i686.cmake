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

# The headers declare only what Windows XP has (0x0501), give or take
# SetDllDirectory, which XP SP1 brought but the headers file under Server
# 2003 (0x0502); tests/wine/check_binaries.sh pins what the binaries really
# import. Each function and datum gets a section of its own, so that the
# linker can leave out whatever nothing calls, most of a static C++ runtime.
set(DALCREST_MINGW_COMPILE_FLAGS "-D_WIN32_WINNT=0x0502 -DWINVER=0x0502 -ffunction-sections -fdata-sections")
set(CMAKE_C_FLAGS_INIT "${DALCREST_MINGW_COMPILE_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${DALCREST_MINGW_COMPILE_FLAGS}")

# Release builds are optimised for size: the program and its drivers wait
# on the user and on the card's bus, never on the processor. Forced, so that
# a build directory configured before keeps to it too.
set(CMAKE_C_FLAGS_RELEASE "-Os -DNDEBUG" CACHE STRING "Flags for Release builds" FORCE)
set(CMAKE_CXX_FLAGS_RELEASE "-Os -DNDEBUG" CACHE STRING "Flags for Release builds" FORCE)

# Every executable and DLL carries its own C++ runtime, so a program runs
# from any directory with nothing beside it but what it loads on purpose;
# only the system's DLLs (and msvcrt.dll, which MinGW's C runtime is) remain
# as imports. The PE header asks for Windows XP (5.1) and no later: a loader
# refuses a program whose header names a later system than its own.
set(DALCREST_MINGW_LINK_FLAGS "-static -static-libgcc -static-libstdc++ -Wl,--gc-sections \
-Wl,--major-os-version,5,--minor-os-version,1,--major-subsystem-version,5,--minor-subsystem-version,1")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${DALCREST_MINGW_LINK_FLAGS}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${DALCREST_MINGW_LINK_FLAGS}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${DALCREST_MINGW_LINK_FLAGS}")

# ctest runs each test executable under Wine; the caller chooses the
# WINEPREFIX and the display.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
