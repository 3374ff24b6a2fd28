#!/usr/bin/env bash
# The main job on the embedded default: builds the library, its backends
# and the quendal shell, creates a small sample SQLite database and runs a
# few queries through the shell, printing tables; then the C++ example on
# the same database.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
# shellcheck source=lib/common.sh
source "$here/lib/common.sh"
ensure_packages cmake g++ make pkg-config libsqlite3-dev

build="$top/build/demo"
log "building into $build"
cmake -S "$top" -B "$build" -DBUILD_TESTING=OFF -DQUENDAL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

work=$(mktemp -d /tmp/quendal-demo.XXXXXX)
trap 'rm -rf "$work"' EXIT
quendal() { "$build/bin/quendal" -b sqlite3 -H "$work/" -d sample.db -f table "$@"; }

log "creating a sample database: $work/sample.db"
quendal -c "
  CREATE TABLE country (code TEXT PRIMARY KEY, name TEXT NOT NULL, continent TEXT);
  CREATE TABLE city (name TEXT, country TEXT REFERENCES country(code), population INTEGER, area REAL);
  INSERT INTO country VALUES ('PT', 'Portugal', 'Europe'), ('NO', 'Norway', 'Europe'),
    ('EC', 'Ecuador', 'South America'), ('IS', 'Iceland', 'Europe');
  INSERT INTO city VALUES ('Lisbon', 'PT', 545796, 100.05), ('Porto', 'PT', 231800, 41.42),
    ('Oslo', 'NO', 709037, 454.0), ('Quito', 'EC', 2011388, 372.4),
    ('Guayaquil', 'EC', 2650288, 344.5), ('Reykjavik', 'IS', 139875, NULL)" >/dev/null

run() {
  printf '\n$ quendal -d sample.db -c "%s"\n' "$1"
  quendal -c "$1"
}
run "SELECT name, country, population, area FROM city ORDER BY population DESC"
run "SELECT c.name AS country, count(*) AS cities, sum(t.population) AS people
     FROM country c JOIN city t ON t.country = c.code GROUP BY c.name ORDER BY people DESC"
run "UPDATE city SET area = 273.0 WHERE name = 'Reykjavik'; SELECT name, area FROM city WHERE country = 'IS'"
printf '\n$ quendal -d sample.db --types -c "SELECT ..."\n'
quendal --types -c "SELECT name, population, area, NULL AS nothing_here FROM city WHERE name = 'Oslo'"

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

printf '\nThe shell: %s --help; its manual: man -l %s\n' "$build/bin/quendal" "$top/tools/quendal/quendal.1"
