# How the 32-bit Windows build compiles and links, whatever a build
# directory's cache holds: what it builds runs on Windows XP SP3 and later,
# and is lean.

# The headers declare only what Windows XP has (0x0501); they declare
# SetDllDirectory, which XP SP1 brought, whatever the version.
# tests/wine/check_binaries.sh pins what the binaries really import.
set(DALCREST_WIN32_WINNT 0x0501)
add_compile_definitions(_WIN32_WINNT=${DALCREST_WIN32_WINNT} WINVER=${DALCREST_WIN32_WINNT})

# The program and its drivers are single-threaded by design, so a function's
# static is made without a lock. With the lock, every binary would carry the
# C++ runtime's guard, which from GCC 13 on waits on condition variables:
# Windows Vista's, which XP's loader refuses.
add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fno-threadsafe-statics>)

# Each function and datum in a section of its own, so that the linker can
# leave out whatever nothing calls, most of a static C++ runtime. Release
# builds are optimised for size (the last -O given counts): the program and
# its drivers wait on the user and on the card's bus, never on the processor.
add_compile_options(-ffunction-sections -fdata-sections $<$<CONFIG:Release>:-Os>)
add_link_options(-Wl,--gc-sections)

# The PE header asks for Windows XP (5.1) and no later: a loader refuses a
# program whose header names a later system than its own.
add_link_options(
  -Wl,--major-os-version,5,--minor-os-version,1
  -Wl,--major-subsystem-version,5,--minor-subsystem-version,1)

# No build time in the headers (the PE header's and the export directory's
# time stamps; Windows reads neither), so that two builds of one tree are
# the same bytes.
add_link_options(-Wl,--no-insert-timestamp)

# Every executable and DLL carries its own C++ runtime, so a program runs
# from any directory with nothing beside it but what it loads on purpose;
# only the system's DLLs (and msvcrt.dll, which MinGW's C runtime is) remain
# as imports.
add_link_options(-static -static-libgcc -static-libstdc++)

# The C++ runtime's default terminate handler writes the type of the
# exception, demangled, to stderr before it calls abort. Neither a GUI
# program nor a DLL has a stderr anyone sees, and the demangler with the
# printf it needs is 50 KB of every binary, so the handler is abort itself.
add_link_options(-Wl,--defsym,__ZN9__gnu_cxx27__verbose_terminate_handlerEv=_abort)

# What every shipped binary links besides the runtimes: see the files.
function(dalcrest_windows_binary target)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/windows-thread-id.c)
  # A DLL turns whatever its code throws into an error its caller is
  # given, so only an executable, which catches none of them, may end on
  # the runtime's errors at once.
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/windows-runtime-errors.cpp)
  endif()
endfunction()

# The toolchain must be able to build for Windows XP at all: a later MinGW-w64
# whose C++ library needs a later Windows would otherwise make binaries that
# XP's loader refuses, or fail with pages of errors deep in its headers. A
# probe built as the binaries are tells at configure time, plainly.
function(dalcrest_check_windows_xp_toolchain)
  set(probe ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/windows-xp-probe.cpp ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/windows-thread-id.c)
  set(link -static -static-libgcc -static-libstdc++ -Wl,--gc-sections)
  set(windows_0x0600 "Windows Vista")
  set(windows_0x0601 "Windows 7")
  set(windows_0x0A00 "Windows 10")
  foreach(version ${DALCREST_WIN32_WINNT} 0x0600 0x0601 0x0A00)
    try_compile(built ${CMAKE_BINARY_DIR}/windows-xp-probe
      SOURCES ${probe}
      COMPILE_DEFINITIONS -D_WIN32_WINNT=${version} -fno-threadsafe-statics -ffunction-sections -fdata-sections
      LINK_OPTIONS ${link}
      CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON
      COPY_FILE ${CMAKE_BINARY_DIR}/windows-xp-probe/probe.exe
      OUTPUT_VARIABLE log)
    if(built)
      set(found ${version})
      break()
    endif()
  endforeach()
  set(compiler "${CMAKE_CXX_COMPILER} ${CMAKE_CXX_COMPILER_VERSION}")
  if(NOT built)
    message(FATAL_ERROR "${compiler} cannot build a C++ program for Windows at all:\n${log}")
  endif()
  if(NOT found STREQUAL DALCREST_WIN32_WINNT)
    message(FATAL_ERROR
      "${compiler} cannot build for Windows XP: its C++ library compiles only "
      "for _WIN32_WINNT ${found} (${windows_${found}}) and later. The Windows "
      "binaries must run on Windows XP SP3; build them with a MinGW-w64 whose "
      "win32-threads C++ library still compiles at ${DALCREST_WIN32_WINNT} "
      "(Debian 12's and 13's g++-mingw-w64-i686-win32 do).")
  endif()
  # Every function the probe imports must be one the binaries may import.
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${CMAKE_BINARY_DIR}/windows-xp-probe/probe.exe
    OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot read the imports of the Windows XP probe with ${CMAKE_OBJDUMP}")
  endif()
  file(STRINGS ${PROJECT_SOURCE_DIR}/tests/wine/imports.txt listed REGEX "^[a-z0-9]+\\.dll ")
  list(TRANSFORM listed REPLACE "^[a-z0-9.]+ +([^ ]+) .*" "\\1")
  # Each DLL's entries follow its "DLL Name:" and "vma:" lines, one a line,
  # the name last (binutils 2.40 and 2.44 differ in the columns before it).
  string(REGEX MATCHALL "\tDLL Name: [^\n]*\n\tvma:[^\n]*(\n\t[^\n]+)*" tables "${dump}")
  set(entries)
  foreach(table ${tables})
    string(REGEX MATCHALL "\n\t[0-9a-f]+[ \t][^\n]*" lines "${table}")
    list(APPEND entries ${lines})
  endforeach()
  set(later)
  foreach(entry ${entries})
    string(REGEX REPLACE ".*[ \t]" "" function "${entry}")
    if(NOT function IN_LIST listed)
      list(APPEND later ${function})
    endif()
  endforeach()
  if(NOT entries)
    message(FATAL_ERROR "no imports read from the Windows XP probe: ${CMAKE_OBJDUMP} printed them in a form not known here")
  endif()
  if(later)
    list(REMOVE_DUPLICATES later)
    string(REPLACE ";" ", " later "${later}")
    message(FATAL_ERROR
      "${compiler} links into every program functions not on Windows XP SP3's "
      "list (tests/wine/imports.txt): ${later}. The Windows binaries must run "
      "on Windows XP SP3; look up each function's minimum Windows, and build "
      "with a toolchain that needs none later than XP SP3.")
  endif()
endfunction()
dalcrest_check_windows_xp_toolchain()
