# The OCI stand-in over SQLite: a shared library in the build tree that the
# test build of the oracle backend links against; never installed.  It is
# included by backends/oracle/CMakeLists.txt when no OCI SDK is given (not
# a directory of its own: tests/CMakeLists.txt adds every directory with a
# CMakeLists.txt, and the backend needs the target first).
add_library(ocilayer SHARED ${CMAKE_CURRENT_LIST_DIR}/ocilayer.cpp)
target_include_directories(ocilayer PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(ocilayer PRIVATE PkgConfig::ORACLE_SQLITE3)
target_link_options(ocilayer PRIVATE ${QUENDAL_NO_UNDEFINED})
