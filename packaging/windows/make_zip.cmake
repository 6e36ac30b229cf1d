# Packs the release zip; run by the windows-zip target (see CMakeLists.txt).
#   cmake -DSTRIP= -DPROGRAM= -DTOOL= -DDRIVERS=a;b -DREADME= -DSTAGE= -DZIP= -P make_zip.cmake
foreach(var STRIP PROGRAM TOOL DRIVERS README STAGE ZIP)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "make_zip.cmake: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE}/emulated-card)
file(COPY ${PROGRAM} ${TOOL} DESTINATION ${STAGE})
file(COPY ${DRIVERS} DESTINATION ${STAGE}/emulated-card)

file(GLOB_RECURSE binaries ${STAGE}/*.exe ${STAGE}/*.dll)
foreach(binary ${binaries})
  execute_process(COMMAND ${STRIP} ${binary} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot strip ${binary}")
  endif()
endforeach()

# Notepad before Windows 10 shows a file without CR LF line ends as one line.
file(READ ${README} text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${STAGE}/README.txt "${text}")

file(REMOVE ${ZIP})
get_filename_component(program ${PROGRAM} NAME)
get_filename_component(tool ${TOOL} NAME)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip -- ${program} ${tool} README.txt emulated-card
  WORKING_DIRECTORY ${STAGE}
  RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot write ${ZIP}")
endif()
