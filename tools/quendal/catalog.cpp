/* Catalog queries of the shell's \d, per backend. */
#include "catalog.h"

namespace qshell {

namespace {

// Holds the SQL that lists tables and describes one table on each kind of server, and picks the
// texts to try for a backend name. Each constant fills a CatalogQuery in field order, the listing
// first and the column query second. The fields point to string literals, so the copies that
// catalog_queries() hands out are cheap and stay valid for the whole run. The texts rename the
// servers' own columns to shared headings such as name, type and nullable, which gives results of
// a similar shape whatever the server.
const CatalogQuery sqlite_catalog = {
    "SELECT name, type FROM sqlite_master WHERE type IN ('table', 'view')"
    " AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"
    " UNION ALL SELECT name, 'temporary ' || type FROM sqlite_temp_master"
    " WHERE type IN ('table', 'view') ORDER BY 1",
    "SELECT name AS column_name, type,"
    " CASE \"notnull\" WHEN 1 THEN 'not null' ELSE '' END AS nullable,"
    " dflt_value AS default_value FROM pragma_table_info(?) ORDER BY cid",
};

// to_regclass() reads the name as SQL would and yields null for an unknown one, so a missing table
// gives no rows instead of an error: Foo finds foo, and s.t finds t in schema s. System columns
// have negative numbers, and dropped columns keep their pg_attribute row, hence the two filters on
// attnum and attisdropped. The ELSE branch of the listing can only be relkind 'f', as the WHERE
// clause admits no other kind that is left.
const CatalogQuery pgsql_catalog = {
    "SELECT n.nspname AS schema, c.relname AS name,"
    " CASE c.relkind WHEN 'r' THEN 'table' WHEN 'v' THEN 'view' WHEN 'm' THEN"
    " 'materialized view' WHEN 'p' THEN 'partitioned table' ELSE 'foreign table' END AS type"
    " FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace"
    " WHERE c.relkind IN ('r', 'v', 'm', 'p', 'f')"
    " AND n.nspname NOT IN ('pg_catalog', 'information_schema')"
    " AND n.nspname NOT LIKE 'pg\\_toast%' AND pg_catalog.pg_table_is_visible(c.oid)"
    " ORDER BY 1, 2",
    "SELECT a.attname AS column_name,"
    " pg_catalog.format_type(a.atttypid, a.atttypmod) AS type,"
    " CASE WHEN a.attnotnull THEN 'not null' ELSE '' END AS nullable,"
    " pg_catalog.pg_get_expr(d.adbin, d.adrelid) AS default_value"
    " FROM pg_catalog.pg_attribute a LEFT JOIN pg_catalog.pg_attrdef d"
    " ON d.adrelid = a.attrelid AND d.adnum = a.attnum"
    " WHERE a.attrelid = pg_catalog.to_regclass(CAST(? AS text))"
    " AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
};

// Removing 'BASE ' and lowering the case turns 'BASE TABLE' into 'table' and 'VIEW' into 'view'.
// DATABASE() is null while no database is selected; the comparison is then never true and both
// queries return no rows. column_type is used because it includes the length, as in varchar(20),
// which data_type leaves out.
const CatalogQuery mysql_catalog = {
    "SELECT table_name AS name, LOWER(REPLACE(table_type, 'BASE ', '')) AS type"
    " FROM information_schema.tables WHERE table_schema = DATABASE() ORDER BY 1",
    "SELECT column_name AS column_name, column_type AS type,"
    " CASE is_nullable WHEN 'NO' THEN 'not null' ELSE '' END AS nullable,"
    " column_default AS default_value FROM information_schema.columns"
    " WHERE table_schema = DATABASE() AND table_name = ? ORDER BY ordinal_position",
};

// Names are stored in upper case unless they were quoted: both are tried.
const CatalogQuery firebird_catalog = {
    "SELECT TRIM(RDB$RELATION_NAME) AS name,"
    " CASE WHEN RDB$VIEW_BLR IS NULL THEN 'table' ELSE 'view' END AS type"
    " FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 ORDER BY 1",
    "SELECT TRIM(rf.RDB$FIELD_NAME) AS column_name,"
    " CASE WHEN f.RDB$FIELD_SCALE < 0 THEN 'NUMERIC(' || f.RDB$FIELD_PRECISION || ','"
    " || (0 - f.RDB$FIELD_SCALE) || ')'"
    " WHEN f.RDB$FIELD_TYPE = 7 THEN 'SMALLINT' WHEN f.RDB$FIELD_TYPE = 8 THEN 'INTEGER'"
    " WHEN f.RDB$FIELD_TYPE = 16 THEN 'BIGINT' WHEN f.RDB$FIELD_TYPE = 10 THEN 'FLOAT'"
    " WHEN f.RDB$FIELD_TYPE = 27 THEN 'DOUBLE PRECISION' WHEN f.RDB$FIELD_TYPE = 12 THEN 'DATE'"
    " WHEN f.RDB$FIELD_TYPE = 13 THEN 'TIME' WHEN f.RDB$FIELD_TYPE = 35 THEN 'TIMESTAMP'"
    " WHEN f.RDB$FIELD_TYPE = 23 THEN 'BOOLEAN'"
    " WHEN f.RDB$FIELD_TYPE = 14 THEN 'CHAR(' || f.RDB$CHARACTER_LENGTH || ')'"
    " WHEN f.RDB$FIELD_TYPE = 37 THEN 'VARCHAR(' || f.RDB$CHARACTER_LENGTH || ')'"
    " WHEN f.RDB$FIELD_TYPE = 261 THEN 'BLOB' ELSE 'TYPE ' || f.RDB$FIELD_TYPE END AS type,"
    " CASE WHEN rf.RDB$NULL_FLAG = 1 THEN 'not null' ELSE '' END AS nullable"
    " FROM RDB$RELATION_FIELDS rf JOIN RDB$FIELDS f ON f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE"
    " WHERE rf.RDB$RELATION_NAME IN (CAST(? AS VARCHAR(63)), UPPER(CAST(? AS VARCHAR(63))))"
    " ORDER BY rf.RDB$RELATION_NAME, rf.RDB$FIELD_POSITION",
};

// The user_ views cover what the logged-in user owns. Oracle stores unquoted names in upper case,
// so UPPER(?) lets emp find EMP. The length is added for the character types alone: a VARCHAR2 of
// 20 shows as VARCHAR2(20).
const CatalogQuery oracle_catalog = {
    "SELECT table_name AS name, 'table' AS type FROM user_tables"
    " UNION ALL SELECT view_name, 'view' FROM user_views ORDER BY 1",
    "SELECT column_name, data_type || CASE WHEN data_type IN ('VARCHAR2', 'CHAR', 'NVARCHAR2',"
    " 'NCHAR') THEN '(' || char_length || ')' ELSE '' END AS type,"
    " CASE nullable WHEN 'N' THEN 'not null' ELSE '' END AS nullable FROM user_tab_columns"
    " WHERE table_name = UPPER(?) ORDER BY column_id",
};

// The bit with value 8 in syscolumns.status marks a column that accepts nulls, so a clear bit
// gives 'not null'.
const CatalogQuery sybase_catalog = {
    "SELECT name, CASE type WHEN 'U' THEN 'table' ELSE 'view' END AS type FROM sysobjects"
    " WHERE type IN ('U', 'V') ORDER BY name",
    "SELECT c.name AS column_name, t.name AS type,"
    " CASE WHEN c.status & 8 = 8 THEN '' ELSE 'not null' END AS nullable"
    " FROM syscolumns c, systypes t WHERE c.id = object_id(?) AND c.usertype = t.usertype"
    " ORDER BY c.colid",
};

// The standard's information schema, which most servers behind ODBC have.
const CatalogQuery standard_catalog = {
    "SELECT table_schema AS schema_name, table_name AS name, table_type AS type"
    " FROM information_schema.tables"
    " WHERE table_schema NOT IN ('information_schema', 'pg_catalog', 'mysql',"
    " 'performance_schema', 'sys') ORDER BY 1, 2",
    "SELECT column_name, data_type AS type,"
    " CASE is_nullable WHEN 'NO' THEN 'not null' ELSE '' END AS nullable,"
    " column_default AS default_value"
    " FROM information_schema.columns WHERE table_name = ? ORDER BY ordinal_position",
};

} // namespace

// Names are compared exactly, and a name that matches none of the six, such as odbc or a library
// path, gets the list at the end. The result is never empty.
std::vector<CatalogQuery> catalog_queries(const std::string& backend)
{
    if (backend == "sqlite3")
        return {sqlite_catalog};
    if (backend == "pgsql")
        return {pgsql_catalog};
    if (backend == "mysql")
        return {mysql_catalog};
    if (backend == "firebird")
        return {firebird_catalog};
    if (backend == "oracle")
        return {oracle_catalog};
    if (backend == "sybase")
        return {sybase_catalog};
    // SQLite, Oracle and Firebird have no information_schema, so on them the first entry fails and
    // their own catalog gets its turn.
    return {standard_catalog, sqlite_catalog, oracle_catalog, firebird_catalog};
}

} // namespace qshell
