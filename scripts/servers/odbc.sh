# shellcheck shell=bash
# ODBC: the unixODBC driver manager with the SQLite, PostgreSQL and MariaDB
# drivers.  No server of its own: odbc_start makes the SQLite data source's
# file, odbc_after writes a private odbcinst.ini and odbc.ini for it and for
# the servers that pgsql.sh and mysql.sh started, and exports the rows'
# settings: host = data source name, database = catalog, user and password
# as those servers take them (never written into the ini files).
PACKAGES+=(unixodbc-dev unixodbc libsqliteodbc odbc-postgresql odbc-mariadb)
SERVERS+=(odbc)

odbc_start() { # DIR
  local dir=$1
  mkdir -p "$dir"
  rm -f "$dir/sqlite.db"
  : > "$dir/sqlite.db"
  : > "$dir/env"
}

odbc_stop() { # DIR
  return 0
}

# Prints the absolute path of a driver library, or fails.
odbc_driver() { # FILE
  local f
  for f in /usr/lib/*/odbc/"$1" /usr/lib/odbc/"$1"; do
    if [ -f "$f" ]; then
      printf '%s\n' "$f"
      return 0
    fi
  done
  echo "ODBC driver $1 not found" >&2
  return 1
}

# Exports the settings of row odbc-<ROW>: the data source, and the
# database, user and password of the server row SERVER.
odbc_row() { # ROW DSN SERVER
  local db="QDL_TEST_${3}_DATABASE" user="QDL_TEST_${3}_USER" pw="QDL_TEST_${3}_PASSWORD"
  export "QDL_TEST_ODBC_${1}_HOST=$2"
  export "QDL_TEST_ODBC_${1}_DATABASE=${!db}"
  export "QDL_TEST_ODBC_${1}_USER=${!user:-}"
  export "QDL_TEST_ODBC_${1}_PASSWORD=${!pw:-}"
}

odbc_after() { # DIR
  local dir=$1 sqlite pgsql mariadb
  sqlite=$(odbc_driver libsqlite3odbc.so)
  pgsql=$(odbc_driver psqlodbcw.so)
  mariadb=$(odbc_driver libmaodbc.so)
  cat > "$dir/odbcinst.ini" <<INI
[QDL SQLite3]
Driver = $sqlite

[QDL PostgreSQL]
Driver = $pgsql

[QDL MariaDB]
Driver = $mariadb
INI
  cat > "$dir/odbc.ini" <<INI
[qdl_sqlite]
Driver = QDL SQLite3
Database = $dir/sqlite.db
Timeout = 5000
INI
  export QDL_TEST_ODBC_SQLITE_HOST=qdl_sqlite
  export QDL_TEST_ODBC_SQLITE_DATABASE=main
  if [ -n "${QDL_TEST_PGSQL_PORT:-}" ]; then
    cat >> "$dir/odbc.ini" <<INI

[qdl_pgsql]
Driver = QDL PostgreSQL
Servername = ${QDL_TEST_PGSQL_HOST:-127.0.0.1}
Port = $QDL_TEST_PGSQL_PORT
Database = $QDL_TEST_PGSQL_DATABASE
INI
    odbc_row PGSQL qdl_pgsql PGSQL
  fi
  if [ -n "${QDL_TEST_MYSQL_PORT:-}" ]; then
    # Option 67108864: several statements per text.
    cat >> "$dir/odbc.ini" <<INI

[qdl_mariadb]
Driver = QDL MariaDB
Server = ${QDL_TEST_MYSQL_HOST:-127.0.0.1}
Port = $QDL_TEST_MYSQL_PORT
Database = $QDL_TEST_MYSQL_DATABASE
Charset = utf8mb4
Option = 67108864
INI
    odbc_row MARIADB qdl_mariadb MYSQL
  fi
  : > "$dir/user.ini"
  export ODBCSYSINI=$dir
  export ODBCINI=$dir/user.ini
}
