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

# What every shipped binary links besides the runtimes: see the file.
function(dalcrest_windows_binary target)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/windows-thread-id.c)
endfunction()
