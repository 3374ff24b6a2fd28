#!/usr/bin/env bash
# The core's share per call, from bench/core's program in a built tree:
#   bench/core/run.sh BUILD-DIR [--units N] [--runs K] [--callgrind-units N] [--cpu C]
# One run under callgrind (instructions of each measured loop), then K runs
# for the CPU medians (on CPU C alone with --cpu: on a busy machine the
# medians of a pinned run vary far less); per workload it prints both
# sides per unit and what the library adds to the direct calls.  The field figures are
# (scan - fetch) / 8: a scan row is one fetch and four values and lengths.
set -euo pipefail
usage="usage: $0 BUILD-DIR [--units N] [--runs K] [--callgrind-units N] [--cpu C]"
build=${1:?$usage}
shift
units=1000000 runs=11 cg_units=200000 pin=()
while [ $# -gt 0 ]; do
  case $1 in
    --units) units=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --callgrind-units) cg_units=$2; shift 2 ;;
    --cpu) pin=(taskset -c "$2"); shift 2 ;;
    *) echo "$usage" >&2; exit 64 ;;
  esac
done
prog=$build/bin/quendal_bench_core
out=$(mktemp -d /tmp/qdlcore.XXXXXX)
trap 'rm -rf "$out"' EXIT
valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out/cg.%p" \
  "$prog" --units "$cg_units" >"$out/cg.log" 2>&1 || { tail "$out/cg.log" >&2; exit 1; }
"${pin[@]}" "$prog" --units "$units" --runs "$runs" >"$out/run.txt"
# Instructions per unit: the units of select1 and params are a hundredth.
cat "$out"/cg.* | awk -v rows="$cg_units" '
  /^desc: Trigger: Client Request: core:/ { split($5, a, ":"); name = a[2] }
  /^(totals|summary):/ && name != "" {
    split(name, ws, "/"); n = (ws[1] == "select1" || ws[1] == "params") ? int(rows / 100) : rows
    printf "instr %s %.2f\n", name, $2 / n; name = "" }' >"$out/instr.txt"
awk '/^qdlbench/ { for (i = 2; i <= NF; ++i) { split($i, kv, "="); f[kv[1]] = kv[2] }
       printf "cpu %s/%s %.3f\n", f["workload"], f["side"], f["cpu_ms"] * 1e6 / f["units"] }' \
  "$out/run.txt" >"$out/cpu.txt"
cat "$out/instr.txt" "$out/cpu.txt" | awk '
  { v[$1 " " $2] = $3 }
  END {
    printf "%-9s %13s %13s %11s   %13s %13s %11s\n", "per unit", "instr lib", "instr direct",
           "core adds", "ns lib", "ns direct", "core adds"
    split("fetch scan select1 params", w, " ")
    for (i = 1; i <= 4; ++i) {
      il = v["instr " w[i] "/lib"]; id = v["instr " w[i] "/direct"]
      cl = v["cpu " w[i] "/lib"]; cd = v["cpu " w[i] "/direct"]
      printf "%-9s %13.2f %13.2f %11.2f   %13.2f %13.2f %11.2f\n", w[i], il, id, il - id, cl, cd, cl - cd
    }
    fl = (v["instr scan/lib"] - v["instr fetch/lib"]) / 8
    fd = (v["instr scan/direct"] - v["instr fetch/direct"]) / 8
    cl = (v["cpu scan/lib"] - v["cpu fetch/lib"]) / 8
    cd = (v["cpu scan/direct"] - v["cpu fetch/direct"]) / 8
    printf "%-9s %13.2f %13.2f %11.2f   %13.2f %13.2f %11.2f\n", "field", fl, fd, fl - fd, cl, cd, cl - cd
  }'
