# Regenerates a table and fails if it differs from the committed file.
# GENERATOR_ARGS (optional, a ;-list) go before the output file.
execute_process(COMMAND ${PYTHON} ${GENERATOR} ${GENERATOR_ARGS} ${OUTPUT} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "generator failed (${rc})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT} ${COMMITTED} RESULT_VARIABLE diff)
if(NOT diff EQUAL 0)
  message(FATAL_ERROR "${COMMITTED} is stale: the generator now writes ${OUTPUT}")
endif()
