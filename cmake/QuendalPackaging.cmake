# What an installed tree offers to other projects, and the Debian packages.
#
# cmake --install puts a CMake package beside the pkg-config files; cpack
# (run in the build tree) makes one Debian package per install component:
#   core          libquendal1            the C library
#   plus          libquendalplus1        the C++ binding (when it is built)
#   dev           libquendal-dev         headers, link names, pkg-config, CMake package
#   shell         quendal                the command-line shell and its man page
#   backend_NAME  libquendal1-NAME       one backend; its client library is a dependency
include(CMakePackageConfigHelpers)

set(QUENDAL_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quendal)
install(EXPORT QuendalTargets NAMESPACE Quendal:: DESTINATION ${QUENDAL_CMAKE_INSTALL_DIR}
  COMPONENT dev)
configure_package_config_file(cmake/QuendalConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QuendalConfig.cmake
  INSTALL_DESTINATION ${QUENDAL_CMAKE_INSTALL_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuendalConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuendalConfig.cmake ${PROJECT_BINARY_DIR}/QuendalConfigVersion.cmake
  DESTINATION ${QUENDAL_CMAKE_INSTALL_DIR} COMPONENT dev)

set(CPACK_PACKAGE_NAME quendal)
set(CPACK_PACKAGE_VENDOR "Quendal")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quendal maintainers <maintainers@quendal.invalid>")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# Dependencies on other packages come from the libraries each file links
# (dpkg-shlibdeps); our own libraries are found in the build tree and
# depended on through the component dependencies below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/lib)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# shlibs files and the ldconfig trigger for the packages with libraries.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)

set(CPACK_COMPONENT_CORE_DESCRIPTION "Quendal database abstraction library\n The C library that loads the backends at run time.")
set(CPACK_DEBIAN_CORE_PACKAGE_NAME libquendal1)
set(_components core dev shell)
set(_dev_depends core)

if(TARGET quendalplus)
  list(APPEND _components plus)
  list(APPEND _dev_depends plus)
  set(CPACK_COMPONENT_PLUS_DESCRIPTION "Quendal C++ binding\n Classes with reference-counted handles and exceptions over the C library.")
  set(CPACK_DEBIAN_PLUS_PACKAGE_NAME libquendalplus1)
  set(CPACK_COMPONENT_PLUS_DEPENDS core)
endif()

set(CPACK_COMPONENT_DEV_DESCRIPTION "Quendal development files\n Headers, link names, pkg-config files and the CMake package.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libquendal-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS ${_dev_depends})

set(CPACK_COMPONENT_SHELL_DESCRIPTION "Quendal command-line shell\n Runs SQL through any Quendal backend and prints tables, CSV or JSON.")
set(CPACK_DEBIAN_SHELL_PACKAGE_NAME quendal)
set(CPACK_DEBIAN_SHELL_PACKAGE_SECTION database)
set(CPACK_COMPONENT_SHELL_DEPENDS core)

get_property(_installed GLOBAL PROPERTY QUENDAL_INSTALLED_BACKENDS)
foreach(_b IN LISTS _installed)
  string(TOUPPER "backend_${_b}" _c)
  list(APPEND _components backend_${_b})
  set(CPACK_COMPONENT_${_c}_DESCRIPTION "Quendal backend ${_b}\n The plug-in through which the Quendal library reaches ${_b} databases.")
  set(CPACK_DEBIAN_${_c}_PACKAGE_NAME libquendal1-${_b})
  set(CPACK_COMPONENT_${_c}_DEPENDS core)
endforeach()
set(CPACK_COMPONENTS_ALL ${_components})

include(CPack)
