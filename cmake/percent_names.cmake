# The converters and their modules are named after what they convert,
# FROM%TO, and make reads a '%' in a rule's target as a pattern.  CMake's
# Makefiles generators write the rule for a file as one line per
# prerequisite; read as patterns, each line is a rule of its own, and those
# without a recipe are dropped.  Ninja has no patterns: what follows keeps
# the names and makes the build the same with both.

# icv_percent_free_source(<out-var> <source>)
#
# An object named after such a source would wait for nothing but CMake's
# own timestamp file, not for its source or the headers it includes.  This
# writes, into the current binary dir, a one-line translation unit that
# includes the real source, named like it with the '%' spelt "_to_", and
# sets <out-var> to it.  The compiler reads the real source through the
# include, so its errors, its debug information and the dependency scan
# point at it.  Both generators compile the wrapper.
function(icv_percent_free_source out source)
  cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}" NORMALIZE
             OUTPUT_VARIABLE real)
  cmake_path(GET real FILENAME name)
  string(REPLACE "%" "_to_" name "${name}")
  set(unit "${CMAKE_CURRENT_BINARY_DIR}/percent_free/${name}")
  # Rewritten only when its text changes, so a reconfigure rebuilds nothing.
  file(CONFIGURE OUTPUT "${unit}" CONTENT "#include \"${real}\"\n" @ONLY)
  set(${out} "${unit}" PARENT_SCOPE)
endfunction()

# Targets whose files are named FROM%TO.so.  Their link rule, read as
# patterns, would wait for nothing but link.txt: the objects are never
# built, so the link fails, and a changed object or library is not linked
# again.  With the Makefiles generators each such target gets a step that
# runs before it and makes its file with the target's own build.make, the
# rule lines for the file rewritten with the '%' escaped, which make reads
# as one rule with every prerequisite (cmake/make_percent_target.cmake);
# the target's own rule then finds the file up to date.  Ninja needs none
# of it.
set(ICV_MAKE_PERCENT_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/make_percent_target.cmake")

function(icv_make_percent_targets_in dir)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(SHARED_LIBRARY|MODULE_LIBRARY|STATIC_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(output_name ${target} OUTPUT_NAME)
    get_target_property(prefix ${target} PREFIX)
    get_target_property(suffix ${target} SUFFIX)
    if(NOT "${output_name}${prefix}${suffix}" MATCHES "%")
      continue()
    endif()
    # The step runs after whatever the target links or depends on is built.
    get_target_property(links ${target} LINK_LIBRARIES)
    get_target_property(added ${target} MANUALLY_ADDED_DEPENDENCIES)
    string(REGEX MATCHALL "[A-Za-z0-9_.+:-]+" names "${links};${added}")
    set(deps "")
    foreach(name IN LISTS names)
      if(TARGET "${name}")
        get_target_property(aliased "${name}" ALIASED_TARGET)
        if(aliased)
          set(name "${aliased}")
        endif()
        get_target_property(imported "${name}" IMPORTED)
        get_target_property(name_type "${name}" TYPE)
        if(NOT imported AND NOT name_type STREQUAL "INTERFACE_LIBRARY")
          list(APPEND deps "${name}")
        endif()
      endif()
    endforeach()
    get_target_property(binary_dir ${target} BINARY_DIR)
    add_custom_target(${target}_percent_make
      COMMAND "${CMAKE_COMMAND}" "-DMAKE=${CMAKE_MAKE_PROGRAM}" "-DTOP=${CMAKE_BINARY_DIR}"
              "-DBUILD_MAKE=${binary_dir}/CMakeFiles/${target}.dir/build.make"
              -P "${ICV_MAKE_PERCENT_SCRIPT}"
      VERBATIM)
    if(deps)
      list(REMOVE_DUPLICATES deps)
      add_dependencies(${target}_percent_make ${deps})
    endif()
    add_dependencies(${target} ${target}_percent_make)
  endforeach()
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    icv_make_percent_targets_in("${subdir}")
  endforeach()
endfunction()

function(icv_make_percent_targets)
  icv_make_percent_targets_in("${PROJECT_SOURCE_DIR}")
endfunction()

if(CMAKE_GENERATOR MATCHES "Makefiles")
  # Once every target of the tree is defined.
  cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL icv_make_percent_targets)
endif()
