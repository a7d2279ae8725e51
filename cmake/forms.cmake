# The Unicode forms of the registry (src/core/forms/forms.txt), for the
# build's lists of modules: src/ builds a module per row, fuzz/ builds the
# same modules instrumented. The C++ side reads the same rows from the
# generated form_registry.h in ICV_FORMS_INCLUDE_DIR.

set(ICV_FORMS_FILE "${CMAKE_CURRENT_LIST_DIR}/../src/core/forms/forms.txt")
cmake_path(NORMAL_PATH ICV_FORMS_FILE)
cmake_path(GET ICV_FORMS_FILE PARENT_PATH ICV_FORMS_INCLUDE_DIR)
# A change to the registry reconfigures, so the module lists follow it.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${ICV_FORMS_FILE}")

# icv_forms([ENCODERS var] [DECODERS var]): the forms with a module from
# them to GBK, and with one from GBK to them, in the registry's order, each
# as NAME=ID (UCS-2BE=ucs2be): NAME for the module file, ID for the
# ICV_INPUT_FORM or ICV_OUTPUT_FORM of its source and its target's name.
function(icv_forms)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "ENCODERS;DECODERS" "")
  file(STRINGS "${ICV_FORMS_FILE}" rows REGEX "^form[ \t]")
  set(encoders "")
  set(decoders "")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "[ \t]+" ";" fields "${row}")
    list(LENGTH fields count)
    if(NOT count EQUAL 10)
      message(FATAL_ERROR "${ICV_FORMS_FILE}: a form has 9 fields: ${row}")
    endif()
    list(GET fields 1 id)
    list(GET fields 2 name)
    list(GET fields 7 encoder)
    list(GET fields 8 decoder)
    if(encoder STREQUAL "yes")
      list(APPEND encoders "${name}=${id}")
    endif()
    if(decoder STREQUAL "yes")
      list(APPEND decoders "${name}=${id}")
    endif()
  endforeach()
  if(arg_ENCODERS)
    set(${arg_ENCODERS} ${encoders} PARENT_SCOPE)
  endif()
  if(arg_DECODERS)
    set(${arg_DECODERS} ${decoders} PARENT_SCOPE)
  endif()
endfunction()
