#!/usr/bin/env bash
# Runs the whole test suite: installs what is missing, starts every test
# server on loopback (scripts/servers/*.sh), builds and runs the suite,
# then builds again with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs it again, and finally checks an installed tree.  Servers are
# stopped at the end, also on failure.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
# shellcheck source=lib/common.sh
source "$here/lib/common.sh"

PACKAGES=(cmake g++ make pkg-config python3 libsqlite3-dev googletest libgtest-dev libedit-dev)
SERVERS=()
# Each server script adds to PACKAGES and SERVERS and defines
# <name>_start DIR (writes DIR/env with the settings to export) and
# <name>_stop DIR.
shopt -s nullglob
for f in "$here"/servers/*.sh; do
  # shellcheck source=/dev/null
  source "$f"
done
shopt -u nullglob
ensure_packages "${PACKAGES[@]}"

jobs=$(nproc)
scratch=$(mktemp -d /tmp/qdl.XXXXXX)
chmod 755 "$scratch"
cleanup() {
  local s
  for s in "${SERVERS[@]}"; do
    "${s}_stop" "$scratch/$s" >/dev/null 2>&1 || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT

# Start the servers in parallel, then take their settings.
pids=()
for s in "${SERVERS[@]}"; do
  mkdir -p "$scratch/$s"
  ( "${s}_start" "$scratch/$s" > "$scratch/$s.log" 2>&1 ) &
  pids+=($!)
done
failed=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "server ${SERVERS[$i]} did not start:" >&2
    tail -n 40 "$scratch/${SERVERS[$i]}.log" >&2 || true
    failed=1
  fi
done
[ "$failed" -eq 0 ] || exit 1
for s in "${SERVERS[@]}"; do
  # shellcheck source=/dev/null
  if [ -f "$scratch/$s/env" ]; then source "$scratch/$s/env"; fi
done
# A second step for set-ups that need every server's settings (ODBC data
# sources); runs in this shell, so its exports reach the tests.
for s in "${SERVERS[@]}"; do
  if declare -F "${s}_after" >/dev/null; then "${s}_after" "$scratch/$s"; fi
done
if [ ${#SERVERS[@]} -gt 0 ]; then log "servers up: ${SERVERS[*]}"; fi

# Every conformance row this project has must run here: none may skip.
export QDL_TEST_REQUIRE=all
export TMPDIR="$scratch"

run_suite() { # build-dir cmake-args...
  local dir=$1
  shift
  cmake -S "$top" -B "$dir" -DQUENDAL_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" >/dev/null
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300)
}

log "build and test"
run_suite "$top/build/test"

log "build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
(
  # intercept_tls_get_addr=0: this toolchain's leak checker can crash while
  # it walks the thread-local blocks it recorded for libraries loaded at run
  # time (seen with the Firebird client).  Without the interception those
  # blocks are still found, through the thread's own block table.
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0
  export LSAN_OPTIONS="suppressions=$top/tests/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  run_suite "$top/build/test-asan" -DQUENDAL_SANITIZE=ON -DQUENDAL_BUILD_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=Debug
)

log "install into a temporary prefix and run the example from there"
prefix="$scratch/prefix"
cmake --install "$top/build/test" --prefix "$prefix" >/dev/null
"$here/check-install.sh" "$prefix" "$scratch/install-check"

log "packaging: consumer project, installed shell, Debian packages"
"$here/check-packaging.sh" "$prefix" "$top/build/test" "$scratch/packaging"
log "all tests passed"
