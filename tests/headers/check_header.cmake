# Compiles one program in one language mode with every warning an error,
# links it and runs it.  Lists are passed with '|' between the items.
#   COMPILER  the C or C++ compiler     LANGUAGE  c or c++
#   STANDARD  e.g. c89, c++17           SOURCE    the program
#   INCLUDES  include directories       LIBS      libraries to link (paths)
#   FLAGS     further compile and link flags (the build's sanitizers)
#   ARGS      the program's arguments   OUTPUT    the executable to make
#   EXAMPLE   when set, SOURCE is a Markdown file and the program is its C
#             block after the line "<!-- example: EXAMPLE -->"
if(DEFINED EXAMPLE AND NOT EXAMPLE STREQUAL "")
  # Read whole, not as a list of lines: a line that ends in a backslash
  # would escape the list's separator.
  file(READ "${SOURCE}" text)
  set(marker "\n<!-- example: ${EXAMPLE} -->\n```c\n")
  string(FIND "${text}" "${marker}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${SOURCE} has no example ${EXAMPLE}")
  endif()
  string(LENGTH "${marker}" marker_length)
  math(EXPR at "${at} + ${marker_length}")
  string(SUBSTRING "${text}" ${at} -1 text)
  string(FIND "${text}" "\n```\n" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "${SOURCE}: the example ${EXAMPLE} does not end")
  endif()
  math(EXPR end "${end} + 1")
  string(SUBSTRING "${text}" 0 ${end} program)
  set(SOURCE "${OUTPUT}.c")
  file(WRITE "${SOURCE}" "${program}")
endif()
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
