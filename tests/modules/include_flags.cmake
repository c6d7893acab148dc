# The compiler's -I flags, in `flags`, from INCLUDES: include directories separated by '|'.
string(REPLACE "|" ";" dirs "${INCLUDES}")
set(flags)
foreach(dir IN LISTS dirs)
  if(NOT dir STREQUAL "")
    list(APPEND flags "-I${dir}")
  endif()
endforeach()
