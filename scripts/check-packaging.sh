#!/usr/bin/env bash
# Checks what users install: a consumer project outside the tree, built
# once with find_package(Quendal) and once with pkg-config against an
# installed prefix; the installed shell; and, as root, the Debian packages
# made by cpack, installed with dpkg, used the same way and removed again.
#   check-packaging.sh PREFIX BUILD-DIR WORKDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
# shellcheck source=lib/common.sh
source "$here/lib/common.sh"
prefix=$1
build=$2
work=$3
consumer="$top/tests/packaging/consumer"
rm -rf "$work"
mkdir -p "$work"

fail() { echo "check-packaging: $*" >&2; exit 1; }

# expect NAME EXPECTED COMMAND...: runs COMMAND without the test run's
# library path, so only what is installed can be found.
expect() {
  local name=$1 expected=$2 out
  shift 2
  out=$(env -u LD_LIBRARY_PATH "$@" 2>&1) || fail "$name failed: $out"
  [ "$out" = "$expected" ] || fail "$name printed '$out', expected '$expected'"
}

# consumers LIBDIR PKGCONFIG-DIR CMAKE-DIR TAG: builds and runs the
# consumer both ways against one installation.
consumers() {
  local libdir=$1 pcdir=$2 cmakedir=$3 tag=$4 plus=OFF
  [ -e "$libdir/libquendalplus-1.so" ] && plus=ON
  local b="$work/$tag-cmake"
  cmake -S "$consumer" -B "$b" -DQuendal_DIR="$cmakedir" -DCONSUMER_PLUS=$plus >/dev/null
  cmake --build "$b" >/dev/null
  expect "$tag find_package C consumer" "c: 42" "$b/consumer_c" "$work/"
  if [ $plus = ON ]; then
    expect "$tag find_package C++ consumer" "c++: 42" "$b/consumer_cxx" "$work/"
  fi

  local p="$work/$tag-pkgconfig"
  mkdir -p "$p"
  # shellcheck disable=SC2046
  cc -o "$p/consumer_c" "$consumer/consumer.c" \
    $(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs quendal-1) -Wl,-rpath,"$libdir"
  expect "$tag pkg-config C consumer" "c: 42" "$p/consumer_c" "$work/"
  if [ $plus = ON ]; then
    # shellcheck disable=SC2046
    c++ -std=c++17 -o "$p/consumer_cxx" "$consumer/consumer.cpp" \
      $(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs quendalplus-1) -Wl,-rpath,"$libdir"
    expect "$tag pkg-config C++ consumer" "c++: 42" "$p/consumer_cxx" "$work/"
  fi
  log "$tag: consumer built with find_package and pkg-config (C++ half: $plus)"
}

# An installed prefix.
core=$(find "$prefix" -name 'libquendal-1.so' 2>/dev/null | head -n 1 || true)
[ -n "$core" ] || fail "no libquendal-1.so under $prefix"
libdir=$(dirname "$core")

# Versioned SONAMEs, and nothing exported but the public interface: the
# core exactly the functions of api.h, the binding only its namespace (and
# the standard templates it instantiates), a backend only its entry point
# (and its extension entry point) and its <name>_qdl_* records and operations.
soname() { readelf -d "$1" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p'; }
[ "$(soname "$libdir/libquendal-1.so")" = libquendal-1.so.1 ] || fail "core SONAME is not libquendal-1.so.1"
declared=$(grep -o 'QDL_API [^(]*(' "$top/lib/quendal/api.h" | grep -o 'qdl_[a-z_]*' | sort)
exported=$(nm -D --defined-only "$libdir/libquendal-1.so" | awk '{print $3}' | sort)
[ "$declared" = "$exported" ] || fail "core exports differ from api.h: $(diff <(echo "$declared") <(echo "$exported") | grep '^[<>]' | tr '\n' ' ')"
if [ -e "$libdir/libquendalplus-1.so" ]; then
  [ "$(soname "$libdir/libquendalplus-1.so")" = libquendalplus-1.so.1 ] ||
    fail "binding SONAME is not libquendalplus-1.so.1"
  stray=$(nm -DC --defined-only "$libdir/libquendalplus-1.so" | cut -d' ' -f3- |
    grep -Ev '^((typeinfo|typeinfo name|vtable) for )?(Quendal::|std::)' || true)
  [ -z "$stray" ] || fail "binding exports more than its namespace: $stray"
fi
for b in "$libdir"/quendal/lib*backend-1.so; do
  name=$(basename "$b" | sed 's/^lib\(.*\)backend-1\.so$/\1/')
  stray=$(nm -D --defined-only "$b" | awk '{print $3}' | grep -Ev "^(qdldrv_register|qdldrv_register_ext|${name}_qdl_[a-z_]+)$" || true)
  [ -z "$stray" ] || fail "backend $name exports private symbols: $stray"
  nm -D --defined-only "$b" | grep -q ' qdldrv_register$' || fail "backend $name lacks qdldrv_register"
done
consumers "$libdir" "$libdir/pkgconfig" "$libdir/cmake/Quendal" prefix
expect "installed shell" $'s\nok' "$prefix/bin/quendal" -H "$work/" -d shell.db -f csv -c "SELECT 'ok' AS s"
[ -f "$prefix/share/man/man1/quendal.1" ] || fail "man page not installed"

# The Debian packages.  QDL_TEST_NO_DEB=1 leaves them out where several
# trees are tested on one machine at once (dpkg installs system-wide).
if [ "$(id -u)" -ne 0 ]; then
  log "Debian packages not installed: that needs root"
  exit 0
fi
if [ -n "${QDL_TEST_NO_DEB:-}" ]; then
  log "Debian packages left out (QDL_TEST_NO_DEB)"
  exit 0
fi
# cpack finds the libraries' dependencies with dpkg-shlibdeps and file.
ensure_packages dpkg-dev file
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB) >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$build"/packages/*.deb)
[ -e "${debs[0]}" ] || fail "cpack made no packages"
names=()
for d in "${debs[@]}"; do
  names+=("$(dpkg-deb -f "$d" Package)")
done
# dpkg with a few retries while another package run holds its lock.
dpkg_retry() {
  local i
  for i in 1 2 3 4 5 6 7 8 9 10; do
    if dpkg "$@" >"$work/dpkg.log" 2>&1; then return 0; fi
    grep -q 'lock' "$work/dpkg.log" || break
    sleep 3
  done
  cat "$work/dpkg.log" >&2
  return 1
}
# Whatever happens, the machine is left without them.
remove_packages() { dpkg_retry --purge "${names[@]}" || true; }
trap remove_packages EXIT
dpkg_retry -i "${debs[@]}" || fail "dpkg -i failed"
log "installed ${names[*]}"
for n in libquendal1 libquendal-dev quendal libquendal1-sqlite3; do
  dpkg-query -W -f='${Status}' "$n" 2>/dev/null | grep -q 'install ok installed' ||
    fail "package $n missing"
done
dpkg-deb -f "$build"/packages/libquendal1-sqlite3_*.deb Depends | grep -q libsqlite3 ||
  fail "the sqlite3 backend package does not depend on libsqlite3"
syslib=$(dirname "$(dpkg -L libquendal1 | grep '/libquendal-1\.so\.' | head -n 1)")
consumers "$syslib" "$syslib/pkgconfig" "$syslib/cmake/Quendal" deb
expect "packaged shell" $'s\nok' /usr/bin/quendal -H "$work/" -d deb-shell.db -f csv -c "SELECT 'ok' AS s"
remove_packages
trap - EXIT
for n in "${names[@]}"; do
  if dpkg-query -W -f='${Status}' "$n" 2>/dev/null | grep -q 'install ok installed'; then
    fail "package $n still installed"
  fi
done
log "Debian packages installed, used and removed: ${names[*]}"
