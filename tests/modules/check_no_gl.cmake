# Lists every header a source (or header) pulls in, with the include directories INCLUDES
# ('|'-separated), and checks whether any of them is OpenGL's, GLUT's or the viewer's
# main-thread state: EXPECT=clean (none may be) or EXPECT=reaches (one must be, so the check is
# seen to catch what it looks for).
# Usage: cmake -DCOMPILER=... -DINCLUDES=... -DSOURCE=... -DEXPECT=clean|reaches -P check_no_gl.cmake
foreach(var COMPILER SOURCE EXPECT)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "check_no_gl: ${var} not given")
  endif()
endforeach()
if(NOT EXISTS "${SOURCE}")
  message(FATAL_ERROR "check_no_gl: ${SOURCE} is not there: the check would prove nothing")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/include_flags.cmake)

execute_process(COMMAND "${COMPILER}" -x c++ -std=c++20 -M ${flags} "${SOURCE}"
                RESULT_VARIABLE result OUTPUT_VARIABLE deps ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${SOURCE} does not preprocess with these include directories:\n${errors}")
endif()

set(forbidden "(/GL/[A-Za-z0-9_]+\\.h|/GLES[0-9]*/|freeglut|glut\\.h|/viewer_state\\.h)")
string(REGEX MATCH "[^ \\\n]*${forbidden}" found "${deps}")
if(EXPECT STREQUAL "clean")
  if(found)
    message(FATAL_ERROR "${SOURCE} reaches ${found}: the receiver's files must not reach OpenGL")
  endif()
  message(STATUS "${SOURCE} reaches no OpenGL header, as it should")
elseif(EXPECT STREQUAL "reaches")
  if(NOT found)
    message(FATAL_ERROR "${SOURCE} should reach an OpenGL header but the check found none:\n${deps}")
  endif()
  message(STATUS "${SOURCE} reaches ${found}, as expected")
else()
  message(FATAL_ERROR "check_no_gl: EXPECT must be clean or reaches, not ${EXPECT}")
endif()
