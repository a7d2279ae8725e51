# Install rules: the modules into their module directory, the headers, the
# loader library with its pkg-config file, icvconv and its man page.  The
# installed tree is relocatable: icvconv finds the loader through a relative
# RPATH, the loader finds the modules relative to itself, and the pkg-config
# file locates the prefix from its own directory.  The gconv module goes into
# a folder inside the module directory, with its gconv-modules file.
#
# Each rule names the component, and so the Debian package, that holds it
# (packaging/deb.cmake): modules, loader (the shared library by its soname),
# dev (headers, the library's link for the linker, the pkg-config and CMake
# files), icvconv, and gconv.  A plain `cmake --install` installs them all.

install(TARGETS ${ICV_MODULE_TARGETS} ${ICV_DECODER_TARGETS} ${ICV_RECODER_TARGETS}
  LIBRARY DESTINATION "${ICV_MODULE_INSTALL_DIR}" COMPONENT modules)
install(FILES loader/icv-aliases DESTINATION "${ICV_MODULE_INSTALL_DIR}" COMPONENT modules)
install(FILES include/icv_gb18030.h DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" COMPONENT dev)

install(TARGETS icv_loader
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT loader NAMELINK_COMPONENT dev
  PUBLIC_HEADER DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" COMPONENT dev)

set(pc_dir "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
file(RELATIVE_PATH pc_to_prefix "/${pc_dir}" "/")
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
set(pc_file "${PROJECT_BINARY_DIR}/${PROJECT_NAME}.pc")
file(CONFIGURE OUTPUT "${pc_file}" @ONLY CONTENT [=[
prefix=${pcfiledir}/@pc_to_prefix@
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@
includedir=${prefix}/@CMAKE_INSTALL_INCLUDEDIR@
moduledir=${prefix}/@ICV_MODULE_INSTALL_DIR@

Name: @PROJECT_NAME@
Description: Unicode <-> GBK/GB18030 conversion modules: their header, the module directory and the icv loader library
Version: @PROJECT_VERSION@
Cflags: -I${includedir}
Libs: -L${libdir} -licvloader
]=])
install(FILES "${pc_file}" DESTINATION "${pc_dir}" COMPONENT dev)

install(TARGETS icvconv RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT icvconv)
# The Debian package installs the man page gzipped (packaging/deb.cmake).
if(NOT ICV_PACKAGE)
  install(FILES cli/icvconv.1 DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT icvconv)
endif()

# The gconv module and its configuration, in a folder inside the module one.
# The Debian package puts the module into glibc's own gconv directory instead
# (packaging/deb.cmake), where this folder would be a second copy.
if(NOT ICV_PACKAGE)
  install(TARGETS icv_gconv LIBRARY DESTINATION "${ICV_GCONV_INSTALL_DIR}" COMPONENT gconv)
  install(FILES "${PROJECT_BINARY_DIR}/gconv/gconv-modules" DESTINATION "${ICV_GCONV_INSTALL_DIR}"
          COMPONENT gconv)
endif()
