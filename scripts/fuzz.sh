#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang and libFuzzer (in
# build/fuzz) and runs each on a copy of its seed corpus:
#   scripts/fuzz.sh [--runs N | --seconds S] [TARGET...]
# --runs N: N inputs per target (what scripts/test.sh does); --seconds S:
# S seconds per target (default 60).  Inputs that crash are written to
# build/fuzz/crashes/<target>/ and the script fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
# shellcheck source=lib/common.sh
source "$here/lib/common.sh"

limit=(-max_total_time=60)
while [ $# -gt 0 ]; do
  case $1 in
    --runs) limit=(-runs="$2"); shift 2 ;;
    --seconds) limit=(-max_total_time="$2"); shift 2 ;;
    -*) echo "usage: $0 [--runs N | --seconds S] [TARGET...]" >&2; exit 64 ;;
    *) break ;;
  esac
done

build=$top/build/fuzz
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DQUENDAL_FUZZ=ON -DQUENDAL_WERROR=ON \
  -DQUENDAL_BUILD_BENCH=OFF -DQUENDAL_BUILD_EXAMPLES=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target quendal_fuzz -j "$(nproc)" >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$build"/bin/fuzz_*; do targets+=("${f##*/fuzz_}"); done
fi
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0
export LSAN_OPTIONS="suppressions=$top/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for t in "${targets[@]}"; do
  work=$(mktemp -d)
  crashes=$build/crashes/$t
  mkdir -p "$crashes"
  log "fuzz $t ${limit[*]}"
  # New inputs go to the copy; the checked-in seeds are only read.
  if ! "$build/bin/fuzz_$t" "${limit[@]}" -artifact_prefix="$crashes/" -print_final_stats=0 \
      "$work" "$top/tests/fuzz/corpus/$t" > "$build/$t.log" 2>&1; then
    tail -n 40 "$build/$t.log" >&2
    echo "fuzz target $t failed; inputs in $crashes" >&2
    status=1
  fi
  rm -rf "$work"
done
exit $status
