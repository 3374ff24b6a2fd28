# The mysql backend's placeholder scan (qdl_query_params), built from the
# backend's own source.
if(TARGET mysqlbackend)
  pkg_check_modules(MARIADB_FUZZ REQUIRED IMPORTED_TARGET libmariadb)
  quendal_add_fuzz(mysql_placeholders
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/mysql_placeholders.cpp
            ${PROJECT_SOURCE_DIR}/backends/mysql/mysql_basic.cpp
    LIBS PkgConfig::MARIADB_FUZZ)
  target_include_directories(fuzz_mysql_placeholders PRIVATE ${PROJECT_SOURCE_DIR}/backends/mysql)
endif()
