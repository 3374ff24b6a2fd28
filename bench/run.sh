#!/usr/bin/env bash
# Runs every backend's benchmark and writes docs/performance.md with the
# table and a chart (docs/performance.svg):
#   bench/run.sh [--units N] [--runs K] [--callgrind-units N] [BACKEND...]
# It installs what is missing (as scripts/test.sh does), starts the test
# servers with the test run's own scripts, builds the benchmarks (release
# flags, in build/bench), and per program: one run under callgrind, which
# counts the instructions of each measured loop in the client process;
# then K runs for the CPU and wall medians, the allocations per unit and
# the peak memory; and for every streamed workload its peak memory alone
# at a tenth of the units and at all of them.  Servers are stopped at the
# end, also on failure.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
# shellcheck source=../scripts/lib/common.sh
source "$top/scripts/lib/common.sh"
# shellcheck source=../scripts/lib/servers.sh
source "$top/scripts/lib/servers.sh"

units=1000000
runs=5
cg_units=200000
while [ $# -gt 0 ]; do
  case $1 in
    --units) units=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --callgrind-units) cg_units=$2; shift 2 ;;
    -*) echo "usage: $0 [--units N] [--runs K] [--callgrind-units N] [BACKEND...]" >&2; exit 64 ;;
    *) break ;;
  esac
done
only=("$@")

PACKAGES+=(valgrind)
ensure_packages "${PACKAGES[@]}"
scratch=$(mktemp -d /tmp/qdlb.XXXXXX)
chmod 755 "$scratch"
cleanup() {
  servers_stop "$scratch"
  rm -rf "$scratch"
}
trap cleanup EXIT
servers_start "$scratch"
export TMPDIR=$scratch

build=$top/build/bench
log "build (release) in $build"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUENDAL_BUILD_BENCH=ON \
  -DBUILD_TESTING=OFF -DQUENDAL_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

# The raw figures and callgrind's files stay in the build tree, for
# callgrind_annotate and for running bench/report.py again.
out=$build/out
rm -rf "$out"
mkdir -p "$out"
for prog in "$build"/bin/quendal_bench_*; do
  name=${prog##*/quendal_bench_}
  if [ ${#only[@]} -gt 0 ] && ! printf '%s\n' "${only[@]}" | grep -qx "$name"; then continue; fi
  log "$name: callgrind ($cg_units units)"
  if ! valgrind --tool=callgrind --collect-atstart=no \
      --callgrind-out-file="$out/cg.$name.%p" "$prog" --units "$cg_units" \
      > "$out/cg.$name.log" 2>&1; then
    tail -n 20 "$out/cg.$name.log" >&2
    echo "$name failed under callgrind" >&2
    exit 1
  fi
  log "$name: $runs runs of $units units"
  "$prog" --units "$units" --runs "$runs" > "$out/run.$name.txt"
  for w in $(sed -n 's/.* workload=\([^ ]*streamed[^ ]*\) side=\([^ ]*\) .*/\1\/\2/p' \
      "$out/run.$name.txt" | sort -u); do
    for n in $((units / 10)) "$units"; do
      "$prog" --units "$n" --runs 1 --only "$w" > "$out/peak.$name.${w//\//_}.$n.txt"
    done
  done
done

python3 "$here/report.py" "$out" "$top/docs" --units "$units" --runs "$runs" \
  --callgrind-units "$cg_units"
log "wrote docs/performance.md and docs/performance.svg"
