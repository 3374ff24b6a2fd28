# The pgsql connection text: built from arbitrary host, port, database,
# user and password by the backend's own helpers, parsed back by libpq.
if(TARGET pgsqlbackend)
  pkg_check_modules(PGSQL_FUZZ REQUIRED IMPORTED_TARGET libpq)
  quendal_add_fuzz(pgsql_conninfo
    SOURCES pgsql_conninfo.cpp ${PROJECT_SOURCE_DIR}/backends/pgsql/pgsql_basic.cpp
    LIBS PkgConfig::PGSQL_FUZZ)
  target_include_directories(fuzz_pgsql_conninfo PRIVATE ${PROJECT_SOURCE_DIR}/backends/pgsql)
endif()
