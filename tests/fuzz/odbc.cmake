# The odbc backend's rewritings of caller text (comments blanked for the
# SQLite driver, braced connection-string values), built from the
# backend's own source.
if(TARGET odbcbackend)
  pkg_check_modules(ODBC_FUZZ REQUIRED IMPORTED_TARGET odbc odbcinst)
  quendal_add_fuzz(odbc_texts
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/odbc_texts.cpp
            ${PROJECT_SOURCE_DIR}/backends/odbc/odbc_basic.cpp
    LIBS PkgConfig::ODBC_FUZZ)
  target_include_directories(fuzz_odbc_texts PRIVATE ${PROJECT_SOURCE_DIR}/backends/odbc)
endif()
