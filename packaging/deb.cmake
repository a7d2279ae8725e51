# The Debian package: install rules for glibc's gconv directory, the
# maintainer scripts and the CPack settings (read from packaging/CMakeLists.txt
# when ICV_PACKAGE is on).

set(ICV_DEB_NAME "icv-gb18030")
set(ICV_DEB_RELEASE 1)

if(NOT CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  message(FATAL_ERROR "ICV_PACKAGE needs CMAKE_INSTALL_PREFIX=/usr (it is ${CMAKE_INSTALL_PREFIX})")
endif()
find_program(ICV_DPKG dpkg REQUIRED)
execute_process(COMMAND "${ICV_DPKG}" --print-architecture
                OUTPUT_VARIABLE ICV_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

# glibc's gconv directory, relative to the prefix: the one that holds libc's
# own gconv-modules and the cache.
set(ICV_GCONV_SYSTEM_DIR "${CMAKE_INSTALL_LIBDIR}/gconv")
set(gconv_dir "${CMAKE_INSTALL_PREFIX}/${ICV_GCONV_SYSTEM_DIR}")
if(NOT EXISTS "${gconv_dir}/gconv-modules")
  message(FATAL_ERROR "glibc's gconv directory is not ${gconv_dir} (no gconv-modules there)")
endif()
set(ICV_GCONV_CONF "${ICV_DEB_NAME}.conf")

# The gconv module.  When it reaches the module's library through an RPATH,
# that RPATH must lead from glibc's directory to the module directory.
get_target_property(gconv_rpath gbk_gconv INSTALL_RPATH)
if(gconv_rpath)
  file(RELATIVE_PATH gconv_to_module "/${ICV_GCONV_SYSTEM_DIR}" "/${ICV_MODULE_INSTALL_DIR}")
  set_target_properties(gbk_gconv PROPERTIES INSTALL_RPATH "$ORIGIN/${gconv_to_module}")
endif()
install(TARGETS gbk_gconv LIBRARY DESTINATION "${ICV_GCONV_SYSTEM_DIR}")

# The gconv-modules.d file declares the same aliases and steps as the gconv
# folder's gconv-modules (a step added there appears here too); a relative
# module name in it is relative to the gconv directory.
get_target_property(gconv_binary_dir gbk_gconv BINARY_DIR)
file(STRINGS "${gconv_binary_dir}/gconv-modules" ICV_GCONV_LINES REGEX "^(alias|module)[ \t]")
list(JOIN ICV_GCONV_LINES "\n" ICV_GCONV_LINES)
configure_file("${CMAKE_CURRENT_LIST_DIR}/gconv-modules.conf.in" "${CMAKE_CURRENT_BINARY_DIR}/${ICV_GCONV_CONF}" @ONLY)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/${ICV_GCONV_CONF}"
        DESTINATION "${ICV_GCONV_SYSTEM_DIR}/gconv-modules.d")

# The man page, compressed as Debian policy asks (gzip -9n: no name or time
# stamp in the file, so the build is reproducible).
find_program(ICV_GZIP gzip REQUIRED)
set(man_gz "${CMAKE_CURRENT_BINARY_DIR}/icvconv.1.gz")
add_custom_command(OUTPUT "${man_gz}"
  COMMAND sh -c "\"$0\" -9n <\"$1\" >\"$2\"" "${ICV_GZIP}" "${PROJECT_SOURCE_DIR}/cli/icvconv.1" "${man_gz}"
  DEPENDS "${PROJECT_SOURCE_DIR}/cli/icvconv.1" VERBATIM)
add_custom_target(icv_deb_man ALL DEPENDS "${man_gz}")
install(FILES "${man_gz}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT icvconv)

# Maintainer scripts and triggers.
set(control_dir "${CMAKE_CURRENT_BINARY_DIR}/control")
foreach(script IN ITEMS postinst postrm)
  configure_file("${CMAKE_CURRENT_LIST_DIR}/${script}.in" "${control_dir}/${script}" @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
endforeach()
configure_file("${CMAKE_CURRENT_LIST_DIR}/triggers.in" "${control_dir}/triggers" @ONLY)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${ICV_DEB_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE "${ICV_DEB_RELEASE}")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${ICV_DEB_ARCH}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(ICV_DEB_MAINTAINER "ucs2be_gbk developers <ucs2be-gbk@localhost.invalid>" CACHE STRING
    "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ICV_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "text")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Unicode to GBK and GB18030-2000 converter, with a glibc gconv module")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[The conversion modules UTF-8%GBK.so, UTF-16%GBK.so, UTF-16BE%GBK.so,
UTF-16LE%GBK.so, UCS-2BE%GBK.so and UCS-2LE%GBK.so turn Unicode text into
GBK, with the four-byte codes of GB18030-2000 for every character beyond GBK.

The package holds the module, the icv loader library and its headers, the
icvconv command, pkg-config and CMake files, and a gconv module through
which glibc's iconv(1) and iconv_open(3) convert to GB18030-2000 without
GCONV_PATH.]=])
# Depends: what the ELF files need (libc6 2.34 among it: the first glibc to
# read gconv-modules.d/), and libc-bin of the same version for iconvconfig.
# The loader's soname goes into a shlibs file.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc-bin (>= 2.34)")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    "${control_dir}/postinst;${control_dir}/postrm;${control_dir}/triggers")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(ICV_DEB_FILE "${ICV_DEB_NAME}_${PROJECT_VERSION}-${ICV_DEB_RELEASE}_${ICV_DEB_ARCH}.deb")
include(CPack)
