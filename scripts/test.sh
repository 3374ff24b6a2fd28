#!/usr/bin/env bash
# Runs the whole test suite: installs what is missing, starts every test
# server on loopback (scripts/servers/*.sh), checks the format, builds and
# runs the suite, builds again with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs it again, runs the thread cases under
# ThreadSanitizer and every fuzz target for a fixed number of inputs, and
# finally checks an installed tree and the Debian packages.  Servers are
# stopped at the end, also on failure.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib/common.sh
source "$here/lib/common.sh"

# shellcheck source=lib/servers.sh
source "$here/lib/servers.sh"
PACKAGES+=(clang clang-format libclang-rt-14-dev valgrind)
ensure_packages "${PACKAGES[@]}"

log "format"
"$here/check-format.sh"

jobs=$(nproc)
scratch=$(mktemp -d /tmp/qdl.XXXXXX)
chmod 755 "$scratch"
cleanup() {
  servers_stop "$scratch"
  rm -rf "$scratch"
}
trap cleanup EXIT
servers_start "$scratch"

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

log "thread cases with ThreadSanitizer"
(
  # Reports from inside client libraries are suppressed there, each with
  # its reason; none may come from our own code.
  export TSAN_OPTIONS="suppressions=$top/tests/tsan.supp:halt_on_error=1"
  dir=$top/build/test-tsan
  cmake -S "$top" -B "$dir" -DQUENDAL_WERROR=ON -DQUENDAL_TSAN=ON -DQUENDAL_BUILD_BENCH=OFF \
    -DQUENDAL_BUILD_EXAMPLES=OFF >/dev/null
  cmake --build "$dir" -j "$jobs" >/dev/null
  # The cases where threads meet in the library: many connections at once,
  # the timer, and a cancel from another thread (conformance and each
  # backend's own).  The shell's Ctrl-C cases are left out: under the
  # sanitizer a signal waits for the thread to leave the client library, so
  # their timing says nothing.
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 300 -R 'Threads|Timer\.|Cancel' \
    -E '^Shell')
)

log "fuzz targets"
"$here/fuzz.sh" --runs 20000

log "install into a temporary prefix and run the example from there"
prefix="$scratch/prefix"
cmake --install "$top/build/test" --prefix "$prefix" >/dev/null
"$here/check-install.sh" "$prefix" "$scratch/install-check"

log "quickstart: every command of docs/quickstart.md"
"$here/check-quickstart.sh" "$scratch/quickstart"

log "packaging: consumer project, installed shell, Debian packages"
"$here/check-packaging.sh" "$prefix" "$top/build/test" "$scratch/packaging"
log "all tests passed"
