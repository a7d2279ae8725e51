# Installs the build into a scratch prefix and runs stock iconv(1) with
# GCONV_PATH at the installed gconv folder, so that the installed module
# must convert on its own, away from the build tree.
# Arguments: BUILD_DIR, PREFIX, GCONV_DIR (relative to the prefix), ICONV.

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
foreach(file GB18030-2000.so gconv-modules)
  if(NOT EXISTS "${PREFIX}/${GCONV_DIR}/${file}")
    message(FATAL_ERROR "not installed: ${GCONV_DIR}/${file}")
  endif()
endforeach()

# U+4E00, U+20AC, U+1E3F (four bytes in the 2000 edition), U+20000.
file(WRITE "${PREFIX}/in.txt" "一€ḿ𠀀\n")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "GCONV_PATH=${PREFIX}/${GCONV_DIR}" LC_ALL=C
                        "${ICONV}" -f UTF-8 -t GB18030:2000 "${PREFIX}/in.txt"
                OUTPUT_FILE "${PREFIX}/out.bin" ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "installed converter failed (${rc}): ${err}")
endif()
file(READ "${PREFIX}/out.bin" got HEX)
set(want "d2bba2e38135f437953282360a")
if(NOT got STREQUAL want)
  message(FATAL_ERROR "installed converter wrote ${got}, expected ${want}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
