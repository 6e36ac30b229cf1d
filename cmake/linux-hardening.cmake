# Every Linux build is hardened as Debian builds its own packages: position
# independent executables, a strong stack protector, fortified libc calls,
# and relocations made read-only once bound at start-up. Where the flags
# already come from dpkg-buildflags (the Debian package, and
# scripts/linux-build.sh wherever dpkg-buildflags exists), the release's own
# choice stands and nothing is added twice; elsewhere the project sets them.
# The sanitizer build goes without: the sanitizers replace the very checks
# fortification makes, and the two disagree.
option(DALCREST_HARDEN "Harden the Linux build (PIE, stack protector, fortify, relro, now)" ON)
if(WIN32 OR DALCREST_SANITIZE OR NOT DALCREST_HARDEN)
  return()
endif()

# CMAKE_POSITION_INDEPENDENT_CODE makes executables PIE once the toolchain is
# known to link them so.
include(CheckPIESupported)
check_pie_supported()

string(JOIN " " dalcrest_given_flags ${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS})
if(NOT dalcrest_given_flags MATCHES "-fstack-protector")
  add_compile_options(-fstack-protector-strong)
endif()
# Fortification works through the optimiser: a build type without one gets
# none, rather than the compiler's warning that it would be void. -U first,
# in case the compiler defines it of its own accord.
if(NOT dalcrest_given_flags MATCHES "_FORTIFY_SOURCE")
  set(dalcrest_optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
  add_compile_options($<${dalcrest_optimised}:-U_FORTIFY_SOURCE> $<${dalcrest_optimised}:-D_FORTIFY_SOURCE=2>)
endif()
string(JOIN " " dalcrest_given_link_flags ${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_SHARED_LINKER_FLAGS})
if(NOT dalcrest_given_link_flags MATCHES "-z,?now")
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
