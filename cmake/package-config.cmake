# find_package(ucs2be_gbk) for programs built against an installed tree: a
# config file that defines imported targets for what the install holds,
#   icv::loader              the loader library (libicvloader), with its header
#   icv::headers             the module's C header, icv_gb18030.h
#   icv::ucs2be_gbk_module   the module itself, for $<TARGET_FILE:...> (it is
#                            loaded with dlopen, never linked)
#   icv::icvconv             the command-line converter
# and ucs2be_gbk_MODULE_DIR, the installed module directory.  The targets
# are written out here rather than exported from install(TARGETS), so the
# install rules stay as they are; the file names come from the targets, and
# every path is relative to the config file, so the tree can move.

if(NOT TARGET icv_loader OR NOT TARGET icvconv)
  return()
endif()

include(CMakePackageConfigHelpers)

set(ICV_CMAKE_CONFIG_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/ucs2be_gbk")
if(NOT DEFINED ICV_MODULE_INSTALL_DIR)
  set(ICV_MODULE_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/icv")
endif()

# configure_package_config_file fills in the paths relative to the prefix;
# file(GENERATE) then puts in the targets' file names.
set(config_in "${CMAKE_CURRENT_BINARY_DIR}/ucs2be_gbkConfig.cmake.in")
configure_package_config_file("${CMAKE_CURRENT_LIST_DIR}/ucs2be_gbkConfig.cmake.in" "${config_in}"
  INSTALL_DESTINATION "${ICV_CMAKE_CONFIG_INSTALL_DIR}"
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_BINDIR ICV_MODULE_INSTALL_DIR)
file(GENERATE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/ucs2be_gbkConfig.cmake" INPUT "${config_in}")
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/ucs2be_gbkConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMinorVersion)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/ucs2be_gbkConfig.cmake"
              "${CMAKE_CURRENT_BINARY_DIR}/ucs2be_gbkConfigVersion.cmake"
        DESTINATION "${ICV_CMAKE_CONFIG_INSTALL_DIR}")
