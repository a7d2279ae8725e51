# The Debian packages: install rules for glibc's gconv directory and the
# documentation every package carries, the maintainer scripts and the CPack
# settings (read from packaging/CMakeLists.txt when ICV_PACKAGE is on).
#
# One package per install component (cmake/install.cmake), split the way
# Debian packages a library:
#   libicvloader0        the loader library by its soname;
#   icv-gb18030-modules  the conversion modules and their alias file, which
#                        the loader is useless without.  They have a package
#                        of their own because their interface is the module
#                        ABI, not the loader's soname: a later libicvloader1
#                        can be installed beside libicvloader0 and load the
#                        same modules, and a program that dlopens a module
#                        needs no loader at all;
#   libicvloader-dev     the headers, the library's link for the linker, the
#                        pkg-config and CMake files;
#   icvconv              the command and its man page;
#   icv-gb18030-gconv    the gconv module in glibc's gconv directory, which
#                        carries the conversion core itself and needs no
#                        other package of the project;
#   python3-gb18030-2000 the Python package and its codec extension, which
#                        carries the core too (packaging/python.cmake).

set(ICV_DEB_RELEASE 1)
set(ICV_DEB_VERSION "${PROJECT_VERSION}-${ICV_DEB_RELEASE}")
set(ICV_DEB_COMPONENTS modules loader dev icvconv gconv python)
set(ICV_DEB_PACKAGE_modules "${PROJECT_NAME}-modules")
set(ICV_DEB_PACKAGE_loader "libicvloader0")
set(ICV_DEB_PACKAGE_dev "libicvloader-dev")
set(ICV_DEB_PACKAGE_icvconv "icvconv")
set(ICV_DEB_PACKAGE_gconv "${PROJECT_NAME}-gconv")
set(ICV_DEB_PACKAGE_python "python3-gb18030-2000")
set(ICV_DEB_MAINTAINER "Seed f10efb89 maintainers <maintainers@users.noreply.c-seed-f10efb89.example>")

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
set(ICV_GCONV_CONF "${PROJECT_NAME}.conf")

# The gconv module.  When it reaches the module's library through an RPATH,
# that RPATH must lead from glibc's directory to the module directory.
get_target_property(gconv_rpath icv_gconv INSTALL_RPATH)
if(gconv_rpath)
  file(RELATIVE_PATH gconv_to_module "/${ICV_GCONV_SYSTEM_DIR}" "/${ICV_MODULE_INSTALL_DIR}")
  set_target_properties(icv_gconv PROPERTIES INSTALL_RPATH "$ORIGIN/${gconv_to_module}")
endif()
install(TARGETS icv_gconv LIBRARY DESTINATION "${ICV_GCONV_SYSTEM_DIR}" COMPONENT gconv)

# The gconv-modules.d file declares the same aliases and steps as the gconv
# folder's gconv-modules (a step added there appears here too); a relative
# module name in it is relative to the gconv directory.
get_target_property(gconv_binary_dir icv_gconv BINARY_DIR)
file(STRINGS "${gconv_binary_dir}/gconv-modules" ICV_GCONV_LINES REGEX "^(alias|module)[ \t]")
list(JOIN ICV_GCONV_LINES "\n" ICV_GCONV_LINES)
configure_file("${CMAKE_CURRENT_LIST_DIR}/gconv-modules.conf.in" "${CMAKE_CURRENT_BINARY_DIR}/${ICV_GCONV_CONF}" @ONLY)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/${ICV_GCONV_CONF}"
        DESTINATION "${ICV_GCONV_SYSTEM_DIR}/gconv-modules.d" COMPONENT gconv)

# Compressed as Debian policy asks, with gzip -9n: no name or time stamp in
# the file, so the build is reproducible.
find_program(ICV_GZIP gzip REQUIRED)
function(icv_deb_gzip source output)
  add_custom_command(OUTPUT "${output}"
    COMMAND sh -c "\"$0\" -9n <\"$1\" >\"$2\"" "${ICV_GZIP}" "${source}" "${output}"
    DEPENDS "${source}" VERBATIM)
endfunction()

# The man page.
set(man_gz "${CMAKE_CURRENT_BINARY_DIR}/icvconv.1.gz")
icv_deb_gzip("${PROJECT_SOURCE_DIR}/cli/icvconv.1" "${man_gz}")
install(FILES "${man_gz}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT icvconv)

# Every package's /usr/share/doc/PACKAGE: the copyright file, in Debian's
# machine-readable format with the licence text taken from LICENSE, and the
# changelog.  The changelog's latest entry must be this version.
file(STRINGS "${PROJECT_SOURCE_DIR}/packaging/changelog" changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^${PROJECT_NAME} \\(${ICV_DEB_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog begins with '${changelog_head}', "
                      "not an entry for ${PROJECT_NAME} ${ICV_DEB_VERSION}")
endif()
file(READ "${PROJECT_SOURCE_DIR}/LICENSE" licence)
if(NOT licence MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE is not the MIT licence with one copyright line")
endif()
set(ICV_DEB_COPYRIGHT "${CMAKE_MATCH_1}")
# Each line indented by one space, an empty one written " ."
string(REGEX REPLACE "\n\n" "\n.\n" ICV_DEB_LICENCE_TEXT "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " ICV_DEB_LICENCE_TEXT " ${ICV_DEB_LICENCE_TEXT}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/copyright.in" "${CMAKE_CURRENT_BINARY_DIR}/doc/copyright" @ONLY)
set(changelog_gz "${CMAKE_CURRENT_BINARY_DIR}/doc/changelog.Debian.gz")
icv_deb_gzip("${PROJECT_SOURCE_DIR}/packaging/changelog" "${changelog_gz}")
add_custom_target(icv_deb_docs ALL DEPENDS "${man_gz}" "${changelog_gz}")
foreach(component IN LISTS ICV_DEB_COMPONENTS)
  install(FILES "${CMAKE_CURRENT_BINARY_DIR}/doc/copyright" "${changelog_gz}"
          DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${ICV_DEB_PACKAGE_${component}}" COMPONENT ${component})
endforeach()

# The compilers leave their version in a .comment section of every object,
# crt files included, which the strip of CPACK_STRIP_FILES keeps; it is
# removed from each ELF file this install wrote (the files in its manifest,
# which are named without DESTDIR; never anything else under the prefix).
install(CODE "
  foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
    set(file \"\$ENV{DESTDIR}\${file}\")
    if(NOT IS_SYMLINK \"\${file}\" AND EXISTS \"\${file}\")
      file(READ \"\${file}\" magic LIMIT 4 HEX)
      if(magic STREQUAL \"7f454c46\")
        execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment \"\${file}\"
                        COMMAND_ERROR_IS_FATAL ANY)
      endif()
    endif()
  endforeach()" ALL_COMPONENTS)

# Maintainer scripts and triggers: the gconv package keeps glibc's cache in
# step, the library package has the dynamic linker's cache rebuilt.
set(control_dir "${CMAKE_CURRENT_BINARY_DIR}/control")
foreach(script IN ITEMS postinst postrm)
  configure_file("${CMAKE_CURRENT_LIST_DIR}/${script}.in" "${control_dir}/gconv/${script}" @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
endforeach()
configure_file("${CMAKE_CURRENT_LIST_DIR}/triggers.in" "${control_dir}/gconv/triggers" @ONLY)
file(WRITE "${control_dir}/loader/triggers" "activate-noawait ldconfig\n")
# CPack writes a postinst and a postrm calling ldconfig for a package with a
# library in /usr/lib unless its control files name a postinst and a postrm;
# the trigger does that work, so the two are named and never written (CPack
# leaves out a control file that does not exist, and package.contents checks
# the package's control members).
file(REMOVE "${control_dir}/loader/postinst" "${control_dir}/loader/postrm")
# The symbols file, committed: package.symbols checks it against the
# library's exports.
configure_file("${CMAKE_CURRENT_LIST_DIR}/libicvloader0.symbols" "${control_dir}/loader/symbols" COPYONLY)
include("${CMAKE_CURRENT_LIST_DIR}/python.cmake")

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${ICV_DEB_COMPONENTS})
set(CPACK_PACKAGE_NAME "${PROJECT_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
# Each package's description begins with its own summary; CPack would put
# the project's description in front of it unless the summary is left at
# CPack's default.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_NAME} built using CMake")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_RELEASE "${ICV_DEB_RELEASE}")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${ICV_DEB_ARCH}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ICV_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Depends: what the ELF files need, from dpkg-shlibdeps, and the packages
# named below.  The loader's soname goes into a shlibs file.  icvconv's
# libicvloader.so.0 is in the loader's package, which is being built beside
# it: dpkg-shlibdeps finds it there but knows no package for it, so that
# dependency is written out.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "../loader/usr/${CMAKE_INSTALL_LIBDIR}")
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
foreach(component IN LISTS ICV_DEB_COMPONENTS)
  string(TOUPPER ${component} c)
  set(CPACK_DEBIAN_${c}_PACKAGE_NAME "${ICV_DEB_PACKAGE_${component}}")
  set(CPACK_DEBIAN_${c}_FILE_NAME DEB-DEFAULT)
endforeach()

set(CPACK_DEBIAN_MODULES_PACKAGE_SECTION "libs")
set(CPACK_DEBIAN_MODULES_DESCRIPTION [=[Unicode to GBK and GB18030 conversion modules
The conversion modules UTF-8%GBK.so, UTF-16%GBK.so, UTF-16BE%GBK.so,
UTF-16LE%GBK.so, UCS-2BE%GBK.so and UCS-2LE%GBK.so turn Unicode text into
GBK, with the four-byte codes of GB18030-2000 for every character beyond
GBK; GBK%UTF-8.so, GBK%UTF-16.so, GBK%UTF-16BE.so, GBK%UTF-16LE.so,
GBK%UCS-2BE.so and GBK%UCS-2LE.so read it back. Each also converts
GB18030-2005, GB18030-2022 and strict GBK, and GBK%GBK.so moves text
between them.

An iconv-style host loads them with dlopen(3) from their directory, or
through the icv loader library (libicvloader0), and drives them through
three C entry points.]=])

set(CPACK_DEBIAN_LOADER_PACKAGE_SECTION "libs")
set(CPACK_DEBIAN_LOADER_PACKAGE_DEPENDS "${ICV_DEB_PACKAGE_modules} (= ${ICV_DEB_VERSION})")
set(CPACK_DEBIAN_LOADER_PACKAGE_CONTROL_EXTRA
    "${control_dir}/loader/postinst;${control_dir}/loader/postrm;${control_dir}/loader/triggers;${control_dir}/loader/symbols")
set(CPACK_DEBIAN_LOADER_DESCRIPTION [=[loader library for the icv-gb18030 conversion modules
The icv loader finds a conversion module FROM%TO.so by its pair of code
sets (names and aliases, case ignored) in its module directory, checks
that the file is a whole module with the three entry points, and wraps a
conversion through it.

The modules it loads, between Unicode and GBK with the four-byte codes of
GB18030-2000, are in icv-gb18030-modules.]=])

set(CPACK_DEBIAN_DEV_PACKAGE_SECTION "libdevel")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${ICV_DEB_PACKAGE_loader} (= ${ICV_DEB_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION [=[development files for the icv-gb18030 modules and loader
The headers icv_gb18030.h (the conversion modules' entry points, lookup
functions and table), icv_loader.h and icv_module_abi.h, the library's
link for the linker, the pkg-config module icv-gb18030 and the CMake
package icv-gb18030 for find_package.]=])

set(CPACK_DEBIAN_ICVCONV_PACKAGE_SECTION "text")
set(CPACK_DEBIAN_ICVCONV_PACKAGE_DEPENDS "${ICV_DEB_PACKAGE_loader} (= ${ICV_DEB_VERSION})")
set(CPACK_DEBIAN_ICVCONV_DESCRIPTION [=[iconv-style converter between Unicode and GBK/GB18030-2000
icvconv converts files between UTF-8, UTF-16, UCS-2 and GBK with the
four-byte codes of GB18030-2000, through the icv-gb18030 conversion
modules.  It reads in fixed buffers, converts large files on several
threads, names every character it cannot convert, and replaces an output
file only when the whole run succeeds.]=])

# libc6 2.34 is the first glibc to read gconv-modules.d/, iconvconfig of
# libc-bin included.
set(CPACK_DEBIAN_GCONV_PACKAGE_SECTION "libs")
set(CPACK_DEBIAN_GCONV_PACKAGE_DEPENDS "libc-bin (>= 2.34)")
set(CPACK_DEBIAN_GCONV_PACKAGE_CONTROL_EXTRA
    "${control_dir}/gconv/postinst;${control_dir}/gconv/postrm;${control_dir}/gconv/triggers")
set(CPACK_DEBIAN_GCONV_DESCRIPTION [=[GB18030-2000 gconv module for glibc's iconv
A gconv module through which glibc's iconv(1) and iconv_open(3) convert
to and from GB18030-2000 (also named GB18030:2000 and GB18030_2000) with
the tables of the icv-gb18030 modules, without GCONV_PATH: the package
rebuilds glibc's gconv-modules.cache on install and removal, and again
whenever another package changes the gconv directory.]=])

# The packages' file names, for the tests.
foreach(component IN LISTS ICV_DEB_COMPONENTS)
  list(APPEND ICV_DEB_FILES "${ICV_DEB_PACKAGE_${component}}_${ICV_DEB_VERSION}_${ICV_DEB_ARCH}.deb")
endforeach()
include(CPack)
