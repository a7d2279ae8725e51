# find_package(icv-gb18030) for programs built against an installed tree: a
# config file that defines imported targets for what the install holds,
#   icv::loader          the loader library (libicvloader), with its header
#   icv::headers         the family's C header, icv_gb18030.h
#   icv::module_ucs2be   the UCS-2BE encoder module, for $<TARGET_FILE:...>
#                        (modules are loaded with dlopen, never linked)
#   icv::icvconv         the command-line converter, when it is installed
#                        (the component icvconv requires it)
# and icv-gb18030_MODULE_DIR, the installed module directory.  The targets
# are written out here rather than exported from install(TARGETS), so the
# install rules stay as they are; the file names come from the targets, and
# every path is relative to the config file, so the tree can move.

if(NOT TARGET icv_loader OR NOT TARGET icvconv)
  return()
endif()

include(CMakePackageConfigHelpers)

set(ICV_CMAKE_CONFIG_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/${PROJECT_NAME}")
if(NOT DEFINED ICV_MODULE_INSTALL_DIR)
  set(ICV_MODULE_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/icv")
endif()

# configure_package_config_file fills in the paths relative to the prefix;
# file(GENERATE) then puts in the targets' file names.
set(config_in "${CMAKE_CURRENT_BINARY_DIR}/${PROJECT_NAME}-config.cmake.in")
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/${PROJECT_NAME}-config.cmake.in" "${config_in}"
  INSTALL_DESTINATION "${ICV_CMAKE_CONFIG_INSTALL_DIR}"
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_BINDIR ICV_MODULE_INSTALL_DIR)
file(GENERATE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/${PROJECT_NAME}-config.cmake" INPUT "${config_in}")
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/${PROJECT_NAME}-config-version.cmake"
  VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMinorVersion)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/${PROJECT_NAME}-config.cmake"
              "${CMAKE_CURRENT_BINARY_DIR}/${PROJECT_NAME}-config-version.cmake"
        DESTINATION "${ICV_CMAKE_CONFIG_INSTALL_DIR}" COMPONENT dev)
