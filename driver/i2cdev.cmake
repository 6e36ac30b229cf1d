# The i2c-dev back-end's sources, for the target that builds the driver
# library core:
#   include(${CMAKE_CURRENT_SOURCE_DIR}/i2cdev.cmake)
#   korin_add_i2cdev_sources(<target>)
# backend_i2cdev.cpp defines korin::kI2cDevBackend on every platform (off
# Linux its open() refuses); the system-call seam, and the report of what
# the back-end makes of the machine, exist on Linux only.
function(korin_add_i2cdev_sources target)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/backend_i2cdev.cpp)
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/i2c_sys.cpp
                                     ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/i2c_cards.cpp
                                     ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/i2cdev_report.cpp)
  endif()
endfunction()
