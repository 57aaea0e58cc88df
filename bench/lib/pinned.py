"""Pinning and reporting shared by every bench script.

Each script takes `--cores UNDER,LOAD` (default 6,7): the program under test and its floor run on the
core UNDER, one after the other; whatever drives or loads them (the script itself, wrk, the browser,
the writing agent, the X server) runs on the core LOAD. Each figure is printed as min / median / max
of the repeated runs beside its floor's from the same run and the ratio of the medians, and, when
BENCH_SUMMARY names a file, appended to it as one JSON line for bench/run-all.sh's table.

From bash:  python3 bench/lib/pinned.py record JSON       (appends one figure to $BENCH_SUMMARY)
            python3 bench/lib/pinned.py table FILE        (prints run-all's table)
"""
import json
import os
import platform
import statistics
import sys

DEFAULT_CORES = "6,7"


def parse_cores(text):
    """(under, load) from "UNDER,LOAD"; one core alone serves both."""
    parts = [part.strip() for part in str(text).split(",") if part.strip()]
    if not parts or len(parts) > 2 or not all(part.isdigit() for part in parts):
        sys.exit(f"--cores takes UNDER,LOAD (two core numbers), not {text!r}")
    return int(parts[0]), int(parts[-1])


def pin(cores_text):
    """Exports the cores for the helpers this script starts (BENCH_CORES) and moves this process, and
    so everything it starts, onto the load core. Returns (under, load)."""
    under, load = parse_cores(cores_text)
    os.environ["BENCH_CORES"] = f"{under},{load}"
    os.sched_setaffinity(0, {load})
    return under, load


def on_core(core, command):
    """The command line that runs command on one core."""
    return ["taskset", "-c", str(core)] + list(command)


def spread(values):
    return min(values), statistics.median(values), max(values)


def spread_text(values, digits=1):
    low, middle, high = spread(values)
    return f"{low:,.{digits}f} / {middle:,.{digits}f} / {high:,.{digits}f}"


def machine():
    """The processor model and core count, for the record of where a figure was taken."""
    model = platform.processor() or "unknown processor"
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"{model}, {os.cpu_count()} cores"


def record(bench, figure, unit, values, floor_name=None, floor=None, target=None, met=None, higher_is_better=False,
           digits=2):
    """Prints one figure beside its floor and appends it to $BENCH_SUMMARY. ratio = median / floor median."""
    ratio = statistics.median(values) / statistics.median(floor) if floor and statistics.median(floor) else None
    line = f"{figure}: {spread_text(values, digits)} {unit}"
    if floor:
        line += f" | {floor_name}: {spread_text(floor, digits)} {unit}"
        line += f" | {ratio:.2f} x" if ratio is not None else " | no ratio (the floor's median is 0)"
    if target:
        line += f" | target {target}" + ("" if met is None else (": met" if met else ": MISSED"))
    print(line)
    path = os.environ.get("BENCH_SUMMARY")
    if path:
        entry = {"bench": bench, "figure": figure, "unit": unit, "values": list(values), "floor_name": floor_name,
                 "floor": list(floor) if floor else None, "ratio": ratio, "target": target, "met": met,
                 "digits": digits, "cores": os.environ.get("BENCH_CORES", "")}
        with open(path, "a") as out:
            out.write(json.dumps(entry) + "\n")


def table(path):
    """run-all's table: one row per figure."""
    rows = [json.loads(line) for line in open(path) if line.strip()]
    print(f"| figure (bench) | min / median / max | floor, same run (min / median / max) | ratio of medians | target | met |")
    print("| --- | --- | --- | --- | --- | --- |")
    missed = 0
    for row in rows:
        digits = row.get("digits", 2)
        floor = (f"{row['floor_name']}: {spread_text(row['floor'], digits)} {row['unit']}"
                 if row.get("floor") else (row.get("floor_name") or "-"))
        ratio = f"{row['ratio']:.2f} x" if row.get("ratio") is not None else "-"
        met = "-" if row.get("met") is None else ("met" if row["met"] else "**MISSED**")
        missed += row.get("met") is False
        print(f"| {row['figure']} ({row['bench']}) | {spread_text(row['values'], digits)} {row['unit']} | {floor} | "
              f"{ratio} | {row.get('target') or '-'} | {met} |")
    print()
    print(f"cores (under test, load): {rows[0]['cores'] if rows else '?'}; machine: {machine()}")
    print("no target missed" if missed == 0 else f"{missed} target(s) missed")
    return 1 if missed else 0


if __name__ == "__main__":
    command, arguments = sys.argv[1], sys.argv[2:]
    if command == "record":
        entry = json.loads(arguments[0])
        record(**entry)
    elif command == "table":
        sys.exit(table(arguments[0]))
    else:
        sys.exit(f"unknown command {command}")
