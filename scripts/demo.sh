#!/usr/bin/env bash
# The main job on the embedded default: builds the library, creates a small
# SQLite database and runs the example programs against it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
# shellcheck source=lib/common.sh
source "$here/lib/common.sh"
ensure_packages cmake g++ make pkg-config libsqlite3-dev

build="$top/build/demo"
cmake -S "$top" -B "$build" -DBUILD_TESTING=OFF -DQUENDAL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

work=$(mktemp -d /tmp/quendal-demo.XXXXXX)
trap 'rm -rf "$work"' EXIT
query="$build/bin/quendal_example_query"
log "creating a sample database in $work"
"$query" sqlite3 "$work/" sample.db "
  CREATE TABLE city (name TEXT, country TEXT, population INTEGER, area REAL);
  INSERT INTO city VALUES ('Lisbon', 'Portugal', 545796, 100.05);
  INSERT INTO city VALUES ('Oslo', 'Norway', 709037, 454.0);
  INSERT INTO city VALUES ('Quito', 'Ecuador', 2011388, 372.4);
  INSERT INTO city VALUES ('Reykjavik', 'Iceland', 139875, NULL);" >/dev/null
log "SELECT name, country, population, area FROM city ORDER BY population DESC"
"$query" sqlite3 "$work/" sample.db \
  "SELECT name, country, population, area FROM city ORDER BY population DESC"

# The same database through the C++ classes: one column looked up by name,
# then a failing statement reported from its exception.
query_cpp="$build/bin/quendal_example_query_cpp"
log "C++: SELECT * FROM city ORDER BY name, column country by name"
"$query_cpp" sqlite3 "$work/" sample.db "SELECT * FROM city ORDER BY name" country
log "C++: a statement on a missing table"
if "$query_cpp" sqlite3 "$work/" sample.db "SELECT * FROM village"; then
  echo "the failing statement was not reported" >&2
  exit 1
fi
