# Helpers shared by every backend directory.
#
# quendal_backend_option(NAME FOUND DOC) declares QUENDAL_BACKEND_<NAME>,
# ON by default when the client library was found; asking for it without
# the library is an error.
#
# quendal_add_backend(name SOURCES ... [LIBS ...] [NO_INSTALL] [NOTE text])
# builds the plug-in lib<name>backend-1.so into the build tree's lib/quendal/
# and, unless NO_INSTALL, installs it into <libdir>/quendal/ as the install
# component backend_<name> (one Debian package per backend).  The backend's
# name is appended to the global property QUENDAL_BACKENDS, and to
# QUENDAL_INSTALLED_BACKENDS when it is installed; the configure summary
# shows it with NOTE and "not installed" where they apply.

# quendal_find_client(PREFIX HEADER header LIBRARY name [PATHS dir...])
# finds a client library that ships no pkg-config file: PREFIX_INCLUDE_DIR,
# PREFIX_LIBRARY, and PREFIX_FOUND (TRUE when both were found).
macro(quendal_find_client PREFIX)
  cmake_parse_arguments(_QFC "" "HEADER;LIBRARY" "PATHS" ${ARGN})
  if(_QFC_PATHS)
    find_path(${PREFIX}_INCLUDE_DIR ${_QFC_HEADER} PATHS ${_QFC_PATHS} NO_DEFAULT_PATH)
    find_library(${PREFIX}_LIBRARY ${_QFC_LIBRARY} PATHS ${_QFC_PATHS} NO_DEFAULT_PATH)
  else()
    find_path(${PREFIX}_INCLUDE_DIR ${_QFC_HEADER})
    find_library(${PREFIX}_LIBRARY ${_QFC_LIBRARY})
  endif()
  if(${PREFIX}_INCLUDE_DIR AND ${PREFIX}_LIBRARY)
    set(${PREFIX}_FOUND TRUE)
  else()
    set(${PREFIX}_FOUND FALSE)
  endif()
endmacro()

macro(quendal_backend_option NAME FOUND DOC)
  if(${FOUND})
    set(_quendal_default ON)
  else()
    set(_quendal_default OFF)
  endif()
  option(QUENDAL_BACKEND_${NAME} "${DOC}" ${_quendal_default})
  if(QUENDAL_BACKEND_${NAME} AND NOT ${FOUND})
    message(FATAL_ERROR "QUENDAL_BACKEND_${NAME} is ON but its client library was not found")
  endif()
endmacro()

function(quendal_add_backend name)
  cmake_parse_arguments(ARG "NO_INSTALL" "NOTE" "SOURCES;LIBS;INCLUDES" ${ARGN})
  set(target ${name}backend)
  add_library(${target} MODULE ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name}backend-1
    PREFIX lib
    LIBRARY_OUTPUT_DIRECTORY ${QUENDAL_BACKEND_OUTPUT_DIRECTORY})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/lib ${ARG_INCLUDES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  # A backend exports its entry points and its <name>_qdl_* records and
  # operations, nothing else (the standard library's inline tables, such as
  # std::to_chars' digits, would otherwise be exported too).  It stays
  # mapped once loaded (-z nodelete): the client libraries it brings keep
  # process-wide state and thread-exit handlers (OpenSSL, Kerberos, libpq)
  # that must not be unmapped while the process runs, so the loader's
  # dlclose at the last finish leaves it in place.
  set(_exports ${CMAKE_CURRENT_BINARY_DIR}/${target}.exports)
  file(WRITE ${_exports}
    "{\n  global: qdldrv_register; qdldrv_register_ext; ${name}_qdl_*;\n  local: *;\n};\n")
  target_link_options(${target} PRIVATE ${QUENDAL_NO_UNDEFINED} -Wl,--version-script=${_exports}
    -Wl,-z,nodelete)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${_exports})
  if(NOT ARG_NO_INSTALL)
    install(TARGETS ${target} LIBRARY DESTINATION ${QUENDAL_BACKEND_INSTALL_DIR}
      COMPONENT backend_${name})
    set_property(GLOBAL APPEND PROPERTY QUENDAL_INSTALLED_BACKENDS ${name})
  endif()
  set_property(GLOBAL APPEND PROPERTY QUENDAL_BACKENDS ${name})
  set(notes ${ARG_NOTE})
  if(ARG_NO_INSTALL)
    list(APPEND notes "not installed")
  endif()
  if(notes)
    list(JOIN notes ", " notes)
    set_property(GLOBAL APPEND PROPERTY QUENDAL_BACKEND_SUMMARY "${name} (${notes})")
  else()
    set_property(GLOBAL APPEND PROPERTY QUENDAL_BACKEND_SUMMARY "${name}")
  endif()
endfunction()
