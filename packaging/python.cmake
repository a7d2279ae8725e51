# The Python package python3-gb18030-2000 (component python): the package
# gb18030_2000 with its extension and .pth start-up hook in Debian's
# dist-packages, built by pip from the project root with Debian's
# python3 and setuptools, offline, as a user installs it; hardened like the
# other packages (the interpreter's own flags, and bind-now). Read from
# deb.cmake.
find_program(ICV_DEB_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
execute_process(COMMAND "${ICV_DEB_PYTHON3}" -c "import sys; print('%d.%d' % sys.version_info[:2])"
                OUTPUT_VARIABLE ICV_DEB_PYTHON3_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "^3\\.([0-9]+)$" "\\1" minor "${ICV_DEB_PYTHON3_VERSION}")
math(EXPR next_minor "${minor} + 1")

set(py_build "${CMAKE_CURRENT_BINARY_DIR}/python")
file(GLOB_RECURSE py_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/python/gb18030_2000/*.py"
     "${PROJECT_SOURCE_DIR}/python/src/*" "${PROJECT_SOURCE_DIR}/src/core/*")
add_custom_command(OUTPUT "${py_build}/stamp"
  COMMAND "${CMAKE_COMMAND}" -E rm -rf "${py_build}/root" "${py_build}/setuptools"
  COMMAND "${CMAKE_COMMAND}" -E env "ICV_PY_BUILD_BASE=${py_build}/setuptools" "LDFLAGS=-Wl,-z,relro -Wl,-z,now"
          PIP_DISABLE_PIP_VERSION_CHECK=1 PYTHONDONTWRITEBYTECODE=1
          "${ICV_DEB_PYTHON3}" -m pip install -q --no-build-isolation --no-index --no-deps --no-compile
          --target "${py_build}/root" "${PROJECT_SOURCE_DIR}"
  # CPack strips the files of install(TARGETS) only; this one is stripped
  # here as Debian strips it (the debug information names the build tree).
  COMMAND sh -c "\"$0\" --strip-unneeded --remove-section=.comment \"$1\"/gb18030_2000/_codec.*.so"
          "${CMAKE_STRIP}" "${py_build}/root"
  COMMAND "${CMAKE_COMMAND}" -E touch "${py_build}/stamp"
  DEPENDS ${py_sources} "${PROJECT_SOURCE_DIR}/setup.py" "${PROJECT_SOURCE_DIR}/pyproject.toml"
          "${PROJECT_SOURCE_DIR}/python/gb18030_2000.pth"
  VERBATIM)
add_custom_target(icv_deb_python ALL DEPENDS "${py_build}/stamp")

# The package and its hook; pip's record of the install (dist-info) is not
# dpkg's business.
set(dist_packages "lib/python3/dist-packages")
install(DIRECTORY "${py_build}/root/gb18030_2000" DESTINATION "${dist_packages}" COMPONENT python
        PATTERN "__pycache__" EXCLUDE)
install(FILES "${py_build}/root/gb18030_2000.pth" DESTINATION "${dist_packages}" COMPONENT python)

# Python writes the modules' byte code beside them when root imports them
# (the .pth hook imports the package at every start): prerm removes it, so
# that removing the package leaves nothing behind.
file(WRITE "${control_dir}/python/prerm"
     "#!/bin/sh\nset -e\nrm -rf /usr/${dist_packages}/gb18030_2000/__pycache__\n")
file(CHMOD "${control_dir}/python/prerm" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION "python")
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= ${ICV_DEB_PYTHON3_VERSION}), python3 (<< 3.${next_minor})")
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA "${control_dir}/python/prerm")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION [=[fast GB18030-2000 codec for Python
The Python package gb18030_2000: a GB18030-2000 codec on the icv-gb18030
conversion core that gives exactly what CPython's own gb18030 codec gives,
under every error handler, several times faster, with incremental and
stream codecs. gb18030_2000.install(), or ICV_GB18030_INSTALL=1 in the
environment, makes the names gb18030 and gb18030-2000 find it in place of
CPython's codec; gb18030_2000.dask_preload does so on Dask's workers.]=])
