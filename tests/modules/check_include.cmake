# Compiles a one-line source that includes HEADER with the include directories INCLUDES
# ('|'-separated) and checks the outcome: EXPECT=compiles, or EXPECT=hidden (the compiler
# must stop because it cannot find HEADER, and for no other reason; the header must exist
# in the source tree at SOURCE_PATH, so the check cannot pass for a name that is simply gone).
# Usage: cmake -DCOMPILER=... -DINCLUDES=... -DHEADER=... -DEXPECT=... [-DSOURCE_PATH=...]
#              -DWORK_DIR=... -P check_include.cmake
foreach(var COMPILER HEADER EXPECT WORK_DIR)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_include: ${var} not given")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/include_flags.cmake)

string(MAKE_C_IDENTIFIER "${HEADER}" probe_name)
set(probe "${WORK_DIR}/probe_${probe_name}.cpp")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(WRITE "${probe}" "#include \"${HEADER}\"\n")
execute_process(COMMAND "${COMPILER}" -std=c++20 -fsyntax-only ${flags} "${probe}"
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)

if(EXPECT STREQUAL "compiles")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "\"${HEADER}\" should compile with these include directories but does not:\n${out}")
  endif()
  message(STATUS "\"${HEADER}\" compiles, as it should")
elseif(EXPECT STREQUAL "hidden")
  if(NOT EXISTS "${SOURCE_PATH}")
    message(FATAL_ERROR "the private header ${SOURCE_PATH} is not there: the check would prove nothing")
  endif()
  if(result EQUAL 0)
    message(FATAL_ERROR "\"${HEADER}\" is private but compiles with these include directories:\n${flags}")
  endif()
  string(REGEX REPLACE "([.+])" "\\\\\\1" header_pattern "${HEADER}")
  if(NOT out MATCHES "${header_pattern}'?:? (No such file or directory|file not found)")
    message(FATAL_ERROR "\"${HEADER}\" failed to compile for another reason than not being found:\n${out}")
  endif()
  message(STATUS "\"${HEADER}\" is not reachable, as it should be")
else()
  message(FATAL_ERROR "check_include: EXPECT must be compiles or hidden, not ${EXPECT}")
endif()
