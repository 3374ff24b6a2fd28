#!/usr/bin/env python3
"""Turns the output of bench/run.sh into docs/performance.md and
docs/performance.svg: one table of every measured case with its ratios to
the raw client loop of the same workload, the goals, and a bar chart of the
instruction ratios."""
import argparse
import glob
import os
import re
import sys

# Goals: (backend, workload, side, against) -> the most the ratio may be.
GOALS = {}
for b in ["pgsql", "mysql", "firebird", "odbc-sqlite", "odbc-pgsql", "sybase"]:
    GOALS[(b, "scan", "lib", "raw")] = 1.05
GOALS[("sqlite3", "scan", "lib", "raw")] = 0.90
GOALS[("sqlite3", "scan", "lib", "raw_nomutex")] = 1.03
GOALS[("mysql", "scan_streamed", "lib", "raw")] = 1.15
for b in ["sqlite3", "mysql", "pgsql", "firebird", "sybase", "odbc-sqlite", "odbc-pgsql"]:
    GOALS[(b, "select1", "lib", "raw")] = 1.05
for b in ["sqlite3", "pgsql", "firebird", "odbc-sqlite", "odbc-pgsql"]:
    GOALS[(b, "insert", "lib", "raw")] = 1.10
# At least three times faster than escaped texts: lib / escaped <= 1/3.
GOALS[("sqlite3", "insert", "lib", "escaped")] = 1 / 3


def read_callgrind(out):
    instr = {}
    for path in glob.glob(os.path.join(out, "cg.*")):
        if path.endswith(".log"):
            continue
        desc, total = None, None
        with open(path, errors="replace") as f:
            for line in f:
                m = re.match(r"desc: Trigger: Client Request: (\S+):(\S+)/(\S+)", line)
                if m:
                    desc = m.groups()
                m = re.match(r"(?:totals|summary): (\d+)", line)
                if m:
                    total = int(m.group(1))
        if desc and total is not None:
            instr[desc] = total
    return instr


def read_runs(out):
    rows = {}
    for path in sorted(glob.glob(os.path.join(out, "run.*.txt"))):
        with open(path) as f:
            for line in f:
                if not line.startswith("qdlbench "):
                    continue
                kv = dict(p.split("=", 1) for p in line.split()[1:])
                key = (kv["backend"], kv["workload"], kv["side"])
                rows[key] = kv
    return rows


def read_peaks(out):
    peaks = {}
    for path in glob.glob(os.path.join(out, "peak.*.txt")):
        with open(path) as f:
            for line in f:
                if line.startswith("qdlbench "):
                    kv = dict(p.split("=", 1) for p in line.split()[1:])
                    key = (kv["backend"], kv["workload"], kv["side"])
                    peaks.setdefault(key, []).append((int(kv["units"]), int(kv["peak_added_kb"])))
    return peaks


def fmt(v, digits=3):
    return "–" if v is None else f"{v:.{digits}f}"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("docs")
    ap.add_argument("--units", type=int)
    ap.add_argument("--runs", type=int)
    ap.add_argument("--callgrind-units", type=int)
    a = ap.parse_args()
    instr = read_callgrind(a.out)
    runs = read_runs(a.out)
    peaks = read_peaks(a.out)
    keys = sorted(set(instr) | set(runs))

    def per_unit(key):
        # Callgrind ran each case once with the callgrind units; the timed
        # runs say how many units each case has at the full size.
        if key not in instr or key not in runs or not a.callgrind_units or not a.units:
            return None
        units = int(runs[key]["units"]) * a.callgrind_units // a.units
        return instr[key] / units if units else None
    lines = []
    missed = []
    bars = []
    for key in keys:
        backend, workload, side = key
        # Raw sides are the bases: "raw", and its variants (raw_nomutex,
        # raw_commit) where the program has them.
        if side.startswith("raw"):
            continue
        raws = sorted(k[2] for k in keys if k[:2] == (backend, workload) and k[2].startswith("raw"))
        against = ["raw"] + [b for b in raws if b != "raw"]
        if side == "lib" and (backend, workload, "escaped") in keys:
            against.append("escaped")
        r = runs.get(key, {})
        for base in against:
            bkey = (backend, workload, base)
            if bkey not in instr and bkey not in runs:
                continue
            ir = instr[key] / instr[bkey] if key in instr and bkey in instr and instr[bkey] else None
            per = per_unit(key), per_unit(bkey)
            rb = runs.get(bkey, {})
            cpu = float(r["cpu_ms"]) / float(rb["cpu_ms"]) if r and rb and float(rb["cpu_ms"]) else None
            wall = float(r["wall_ms"]) / float(rb["wall_ms"]) if r and rb and float(rb["wall_ms"]) else None
            goal = GOALS.get((backend, workload, side, base))
            ok = None if goal is None or ir is None else ir <= goal
            if ok is False:
                missed.append(f"{backend} {workload} {side}/{base}: {ir:.3f} (goal {goal:.2f})")
            peak = peaks.get(key)
            peak_txt = ", ".join(f"{u:,}: {kb:,} kB" for u, kb in sorted(peak)) if peak else ""
            lines.append(
                f"| {backend} | {workload} | {side} ÷ {base} | {fmt(ir)} | "
                f"{' / '.join(f'{p:,.0f}' if p is not None else '–' for p in per)} | "
                f"{fmt(cpu)} | {fmt(wall)} | "
                f"{'–' if goal is None else ('≤ ' + fmt(goal, 2))} | "
                f"{'' if ok is None else ('met' if ok else '**missed**')} | "
                f"{r.get('allocs_per_unit', '–')} / {rb.get('allocs_per_unit', '–')} | {peak_txt} |")
            if ir is not None and base != "escaped":
                bars.append((f"{backend} {workload} {side}/{base}", ir, goal))
    with open(os.path.join(a.docs, "performance.md"), "w") as f:
        f.write("# Performance\n\n")
        f.write("What the library costs next to the raw client library, measured by `bench/run.sh` "
                "(the figures below are its output; run it again to measure on your machine). "
                "Every row compares one measured loop through the library with the fastest honest "
                "loop a user of that client library would write, in the same run: connecting and "
                "preparing outside the measured part on both sides, every field read as pointer "
                "and length in text form.\n\n")
        f.write(f"- Instructions: one run of each program under callgrind with {a.callgrind_units:,} "
                "units, counting only the measured loop in the client process (never the server's "
                "work).\n")
        f.write(f"- CPU and wall: medians of {a.runs} runs with {a.units:,} units (rows for scans; "
                "the programs say how many statements the other workloads send).\n")
        f.write("- Instructions per unit: the same counts per row (scans) or per statement, "
                "library / raw side.\n")
        f.write("- Allocations per unit: library / raw side, the whole process counted.\n")
        f.write("- Peak memory: added by a streamed scan run alone, at two sizes; flat means the "
                "library keeps no more rows than it is reading.\n\n")
        f.write("| backend | workload | ratio | instructions | instructions per unit | CPU | wall | goal | | allocations per unit | peak memory |\n")
        f.write("|---|---|---|---|---|---|---|---|---|---|---|\n")
        f.write("\n".join(lines) + "\n\n")
        if missed:
            f.write("Goals missed in this run:\n\n")
            f.write("".join(f"- {m}\n" for m in missed) + "\n")
        f.write("![Instructions, library ÷ raw](performance.svg)\n")
        # What was measured about the figures (the causes of goals missed),
        # written by hand beside this program.
        notes = os.path.join(os.path.dirname(os.path.abspath(__file__)), "notes.md")
        if os.path.exists(notes):
            with open(notes) as n:
                f.write("\n" + n.read())
    write_svg(os.path.join(a.docs, "performance.svg"), bars)


def write_svg(path, bars):
    width, left, row = 820, 330, 22
    height = 40 + row * len(bars) + 30
    # Ratios past 2 are cut at the edge (their figure is written beside).
    top = min(2.0, max([b[1] for b in bars] + [g for _, _, g in bars if g] + [1.2]))
    scale = (width - left - 60) / top
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'font-family="sans-serif" font-size="12">',
           f'<text x="10" y="20" font-size="14">Instructions of the measured loop, library ÷ raw '
           f'(lower is better; the bar\'s mark is the goal)</text>']
    x1 = left + scale * 1.0
    out.append(f'<line x1="{x1:.1f}" y1="30" x2="{x1:.1f}" y2="{height - 20}" stroke="#888" '
               f'stroke-dasharray="4 3"/>')
    out.append(f'<text x="{x1 - 8:.1f}" y="{height - 6}">1.0</text>')
    for i, (label, ratio, goal) in enumerate(bars):
        y = 36 + i * row
        color = "#4a7" if goal is None or ratio <= goal else "#c54"
        out.append(f'<text x="{left - 6}" y="{y + 14}" text-anchor="end">{label}</text>')
        shown = min(ratio, top)
        out.append(f'<rect x="{left}" y="{y + 3}" width="{scale * shown:.1f}" height="{row - 8}" '
                   f'fill="{color}"/>')
        out.append(f'<text x="{left + scale * shown + 4:.1f}" y="{y + 14}">{ratio:.3f}</text>')
        if goal:
            gx = left + scale * goal
            out.append(f'<line x1="{gx:.1f}" y1="{y + 1}" x2="{gx:.1f}" y2="{y + row - 3}" '
                       f'stroke="#000" stroke-width="2"/>')
    out.append("</svg>")
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    sys.exit(main())
