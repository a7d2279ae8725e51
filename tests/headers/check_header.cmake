# Compiles one program in one language mode with every warning an error,
# links it and runs it.  Lists are passed with '|' between the items.
#   COMPILER  the C or C++ compiler     LANGUAGE  c or c++
#   STANDARD  e.g. c89, c++17           SOURCE    the program
#   INCLUDES  include directories       LIBS      libraries to link (paths)
#   FLAGS     further compile and link flags (the build's sanitizers)
#   ARGS      the program's arguments   OUTPUT    the executable to make
foreach(var IN ITEMS INCLUDES LIBS FLAGS ARGS)
  string(REPLACE "|" ";" ${var} "${${var}}")
endforeach()
set(include_flags)
foreach(dir IN LISTS INCLUDES)
  list(APPEND include_flags "-I${dir}")
endforeach()
set(rpath_flags)
foreach(lib IN LISTS LIBS)
  get_filename_component(lib_dir "${lib}" DIRECTORY)
  list(APPEND rpath_flags "-Wl,-rpath,${lib_dir}")
endforeach()

# -x applies to the inputs after it, so the libraries come after -x none.
execute_process(
  COMMAND "${COMPILER}" -std=${STANDARD} -Wall -Wextra -Werror -pedantic ${FLAGS} ${include_flags}
          -x ${LANGUAGE} "${SOURCE}" -x none ${LIBS} ${rpath_flags} -o "${OUTPUT}"
  RESULT_VARIABLE compiled OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT compiled EQUAL 0)
  message(FATAL_ERROR "${SOURCE} does not build as ${STANDARD}:\n${out}")
endif()
execute_process(COMMAND "${OUTPUT}" ${ARGS} RESULT_VARIABLE ran OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT ran EQUAL 0)
  message(FATAL_ERROR "${SOURCE} built as ${STANDARD} fails (${ran}):\n${out}")
endif()
