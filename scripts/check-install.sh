#!/usr/bin/env bash
# Checks an installed tree: builds the C example against PREFIX with
# pkg-config and runs it on a SQLite database, so the loader must find the
# backend in <libdir>/quendal/ beside the installed core.
#   check-install.sh PREFIX WORKDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
prefix=$1
work=$2
mkdir -p "$work"
libdir=$(dirname "$(find "$prefix" -name 'libquendal-1.so' | head -n 1)")
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046
cc -o "$work/query" "$top/examples/c/query.c" $(pkg-config --cflags --libs quendal-1) \
  -Wl,-rpath,"$libdir"
[ -f "$libdir/quendal/libsqlite3backend-1.so" ] || { echo "backend not installed" >&2; exit 1; }
out=$(cd "$work" && env -u LD_LIBRARY_PATH ./query sqlite3 "$work/" installed.db \
  "CREATE TABLE t (a INTEGER, b TEXT); INSERT INTO t VALUES (1, 'one'); SELECT a, b FROM t")
expected=$'0 rows affected\n1 rows affected\na\tb\n1\tone'
if [ "$out" != "$expected" ]; then
  echo "installed example printed:" >&2
  echo "$out" >&2
  exit 1
fi
echo "installed tree works: $libdir"

# The C++ classes: header and pkg-config file of the installed tree.
# shellcheck disable=SC2046
c++ -std=c++17 -o "$work/query_cpp" "$top/examples/cpp/query.cpp" \
  $(pkg-config --cflags --libs quendalplus-1) -Wl,-rpath,"$libdir"
out=$(cd "$work" && env -u LD_LIBRARY_PATH ./query_cpp sqlite3 "$work/" installed.db \
  "SELECT a, b FROM t" b)
if [ "$out" != $'b\none' ]; then
  echo "installed C++ example printed:" >&2
  echo "$out" >&2
  exit 1
fi
echo "installed C++ classes work: $libdir"
