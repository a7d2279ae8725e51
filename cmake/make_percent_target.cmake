# Run at build time, from a target's step (cmake/percent_names.cmake): makes
# the file of the target whose BUILD_MAKE this is, a name with a '%' in it,
# with that build.make, its rule lines for the file rewritten with the '%'
# escaped so that make reads them as one rule.  MAKE is the make program,
# TOP the top of the build tree, from which build.make names its files.
file(READ "${BUILD_MAKE}" text)
get_filename_component(dir "${BUILD_MAKE}" DIRECTORY)
file(RELATIVE_PATH target_dir "${TOP}" "${dir}")
# The target's own rule names its file: "<dir>/build: <file>".
string(REGEX MATCH "\n${target_dir}/build: ([^\n]*)" rule "${text}")
if(NOT rule)
  message(FATAL_ERROR "${BUILD_MAKE} names no file for ${target_dir}/build")
endif()
set(rule_name "${CMAKE_MATCH_1}")
string(REPLACE "%" "\\%" escaped "${rule_name}")
string(REPLACE "\n${rule_name}: " "\n${escaped}: " text "${text}")
# Rewritten only when it changes.
set(percent_make "${dir}/build.percent.make")
set(old "")
if(EXISTS "${percent_make}")
  file(READ "${percent_make}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${percent_make}" "${text}")
endif()
# A make of its own, outside the job server of the one that runs this step.
set(ENV{MAKEFLAGS} "")
set(ENV{MFLAGS} "")
execute_process(COMMAND "${MAKE}" -f "${percent_make}" "${rule_name}"
                WORKING_DIRECTORY "${TOP}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "making ${rule_name} failed")
endif()
