/*
 * The catalog queries behind \d: one per backend for the tables and views,
 * one for the columns of a named table.  The name travels as a parameter
 * (every '?' of the columns query is the name), never inside the text.
 */
#ifndef QUENDAL_SHELL_CATALOG_H
#define QUENDAL_SHELL_CATALOG_H

#include <string>
#include <vector>

namespace qshell {

struct CatalogQuery {
    const char* tables;  // name, type of every table and view
    const char* columns; // column_name, type, nullable[, default_value] of table '?'
};

// The queries to try for `backend`, in order: more than one where the
// server behind it is not known (ODBC); the first that runs is the one.
std::vector<CatalogQuery> catalog_queries(const std::string& backend);

} // namespace qshell

#endif
