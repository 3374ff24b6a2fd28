# Fuzz targets of the sqlite3 backend.
if(TARGET sqlite3backend)
  pkg_check_modules(SQLITE3_FUZZ REQUIRED IMPORTED_TARGET sqlite3)
  # Escaping: escape, insert as a literal, read back equals the input.
  quendal_add_fuzz(sqlite3_escape SOURCES sqlite3_escape.cpp DEPENDS sqlite3backend)
  # Splitting texts into statements, against SQLite's own loop.
  quendal_add_fuzz(sqlite3_split SOURCES sqlite3_split.cpp LIBS PkgConfig::SQLITE3_FUZZ
    DEPENDS sqlite3backend)
endif()
