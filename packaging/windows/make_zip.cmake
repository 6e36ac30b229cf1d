# Packs the release zip; run by the windows-zip target (see CMakeLists.txt).
#   cmake -DSTRIP= -DZIP_PROGRAM= -DPROGRAM= -DTOOL= -DDRIVERS=a;b -DREADME= -DLICENSE=
#         -DCHANGELOG= -DSTAGE= -DZIP= -P make_zip.cmake
#
# One tree makes one zip, byte for byte, wherever and whenever it is built:
# the binaries carry no build time (cmake/windows-build.cmake), the entries
# go in a fixed order with fixed permissions, and every entry has the same
# time: SOURCE_DATE_EPOCH when it is set, else the date of the latest entry
# in debian/changelog, as Debian's own tools take it. Info-ZIP's zip -X
# stores no owner and no access or change times.
foreach(var STRIP ZIP_PROGRAM PROGRAM TOOL DRIVERS README LICENSE CHANGELOG STAGE ZIP)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "make_zip.cmake: ${var} is not set")
  endif()
endforeach()
if(NOT EXISTS "${ZIP_PROGRAM}")
  message(FATAL_ERROR "the release zip is packed with Info-ZIP's zip, which is not installed (Debian: apt-get install zip)")
endif()

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is \"${epoch}\", not a number of seconds")
  endif()
else()
  file(STRINGS ${CHANGELOG} trailers REGEX "^ -- .*>  ")
  list(GET trailers 0 trailer)
  string(REGEX REPLACE "^ -- .*>  " "" date "${trailer}")
  execute_process(COMMAND date -u -d "${date}" +%s OUTPUT_VARIABLE epoch RESULT_VARIABLE failed
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed OR NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "cannot read the date of the latest entry of ${CHANGELOG}: \"${date}\"")
  endif()
endif()

file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE}/emulated-card)
file(COPY ${PROGRAM} ${TOOL} DESTINATION ${STAGE})
file(COPY ${DRIVERS} DESTINATION ${STAGE}/emulated-card)

get_filename_component(program ${PROGRAM} NAME)
get_filename_component(tool ${TOOL} NAME)
set(binaries ${program} ${tool})
foreach(driver ${DRIVERS})
  get_filename_component(name ${driver} NAME)
  list(APPEND binaries emulated-card/${name})
endforeach()
# strip writes the time into the header it rewrites unless told one: none,
# as the linker was told.
foreach(binary ${binaries})
  execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${STRIP} ${STAGE}/${binary} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot strip ${binary}")
  endif()
endforeach()

# Notepad before Windows 10 shows a file without CR LF line ends as one line,
# and opens only what ends in .txt.
function(write_for_notepad source name)
  file(READ ${source} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${STAGE}/${name} "${text}")
endfunction()
write_for_notepad(${README} README.txt)
write_for_notepad(${LICENSE} LICENSE.txt)

set(entries README.txt LICENSE.txt ${binaries})
foreach(entry ${entries})
  file(CHMOD ${STAGE}/${entry} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endforeach()
execute_process(COMMAND touch -d @${epoch} ${entries} WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot set the time of the release's files")
endif()

# A zip's times are local times: UTC, so that the time zone of the build
# does not show. -D: no entries for folders.
file(REMOVE ${ZIP})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env TZ=UTC ${ZIP_PROGRAM} -X -D -q ${ZIP} ${entries}
  WORKING_DIRECTORY ${STAGE}
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot write ${ZIP}")
endif()
