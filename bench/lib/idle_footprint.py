"""The measuring side of bench/idle-footprint.sh:
    python3 bench/lib/idle_footprint.py stage LABEL HOST_PID STAGES_FILE
    python3 bench/lib/idle_footprint.py measure SECONDS MODE PIDS_JSON AGENT_PID RESULTS_FILE
    python3 bench/lib/idle_footprint.py report RESULTS_FILE POLLS DETAILS STAGES_FILE
"""
import json
import os
import re
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from host_control import cpu_ticks, memory_kib, parent_pid, spread_text  # noqa: E402

# What the host costs, counted with the keyring daemon and the session bus its requests keep busy.
HOST_SIDE = ("VintrelHost", "keyring", "bus")
# Targets, as the README states them: the host side's CPU (% of one core) for an agent mode, and the
# host's peak memory next to the minimal tray program's.
CPU_TARGETS = {"silent": 1.0, "10 lines/s": 0.5}
MEMORY_TARGET = 1.5


def stage(label, pid, stages_file):
    """The host's memory at one step of the scenario, for --details."""
    memory = memory_kib(int(pid))
    with open(stages_file, "a") as out:
        out.write(f"{label:<34}{memory['VmRSS'] / 1024.0:>10.1f}{memory['VmHWM'] / 1024.0:>10.1f}\n")


def shares_kib(pid):
    """Proportional (Pss) and private memory: what the program costs beyond the library pages it shares."""
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        for line in rollup:
            key, _, value = line.partition(":")
            if key in ("Pss", "Private_Clean", "Private_Dirty"):
                values[key] = int(value.split()[0])
    return {"pss": values["Pss"], "private": values["Private_Clean"] + values["Private_Dirty"]}


def mappings(pid, top):
    """Resident memory by mapped file (anonymous memory by kind), largest first."""
    sizes, name = {}, None
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            fields = line.split()
            if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                name = fields[5] if len(fields) > 5 else "[anonymous]"
            elif fields[0] == "Rss:":
                sizes[name] = sizes.get(name, 0) + int(fields[1])
    return [{"mapping": name, "rss_kib": size} for name, size in sorted(sizes.items(), key=lambda item: -item[1])[:top]]


def measure(seconds, mode, pids_json, agent, results_file):
    """Every program over the same window; the agent must stay the host's child throughout. Appends
    one JSON line to the results."""
    programs = {name: int(pid) for name, pid in json.loads(pids_json).items()}
    hz = os.sysconf("SC_CLK_TCK")
    before = {name: cpu_ticks(pid) for name, pid in programs.items()}
    started = time.monotonic()
    time.sleep(float(seconds))
    after = {name: cpu_ticks(pid) for name, pid in programs.items()}
    elapsed = time.monotonic() - started
    if parent_pid(int(agent)) != programs["VintrelHost"]:
        sys.exit("the agent is no longer the host's child")
    result = {"mode": mode, "seconds": elapsed}
    for name, pid in programs.items():
        result[name] = {"cpu_percent": 100.0 * (after[name] - before[name]) / hz / elapsed}
    for name in ("VintrelHost", "minimal-tray"):
        memory = memory_kib(programs[name])
        result[name].update({"hwm_mib": memory["VmHWM"] / 1024.0, "rss_mib": memory["VmRSS"] / 1024.0,
                             "shares": shares_kib(programs[name]), "mappings": mappings(programs[name], 15)})
    with open(results_file, "a") as out:
        out.write(json.dumps(result) + "\n")
    print(f"  {mode}: " + ", ".join(f"{name} {result[name]['cpu_percent']:.3f}%" for name in programs), file=sys.stderr)


def report(results_file, polls, details, stages_file):
    results = [json.loads(line) for line in open(results_file)]
    modes = list(dict.fromkeys(result["mode"] for result in results))
    print(f"Idle footprint: {len(results) // len(modes)} runs of {results[0]['seconds']:.0f} s per agent, "
          f"page polling ({polls} status requests in all); CPU in % of one core, min / median / max")
    print(f"{'agent':<12}{'VintrelHost':>24}{'keyring':>24}{'bus':>24}{'host side':>24}{'target':>8}"
          f"{'minimal-tray':>24}")
    failures = []
    for mode in modes:
        runs = [result for result in results if result["mode"] == mode]
        for run in runs:
            run["host side"] = {"cpu_percent": sum(run[name]["cpu_percent"] for name in HOST_SIDE)}
        cells = {name: [run[name]["cpu_percent"] for run in runs] for name in HOST_SIDE + ("host side", "minimal-tray")}
        target = CPU_TARGETS.get(mode)
        print(f"{mode:<12}" + "".join(f"{spread_text(cells[name], 3):>24}" for name in HOST_SIDE + ("host side",))
              + f"{'<= ' + str(target) if target else '-':>8}{spread_text(cells['minimal-tray'], 3):>24}")
        if target is not None and statistics.median(cells["host side"]) > target:
            failures.append(f"{mode}: host side {statistics.median(cells['host side']):.3f}% (target <= {target}%)")
    last = results[-1]
    host, minimal = last["VintrelHost"], last["minimal-tray"]
    ratio = host["hwm_mib"] / minimal["hwm_mib"]
    private = host["shares"]["private"] / minimal["shares"]["private"]
    print(f"\npeak memory at the end: VintrelHost {host['hwm_mib']:.1f} MiB (VmRSS {host['rss_mib']:.1f}), "
          f"minimal-tray {minimal['hwm_mib']:.1f} MiB (VmRSS {minimal['rss_mib']:.1f}): {ratio:.2f} x")
    print(f"private memory at the end (what no other process shares): VintrelHost "
          f"{host['shares']['private'] / 1024.0:.1f} MiB, minimal-tray {minimal['shares']['private'] / 1024.0:.1f} MiB: "
          f"{private:.2f} x")
    if ratio > MEMORY_TARGET:
        failures.append(f"host peak memory {ratio:.2f} x minimal (target <= {MEMORY_TARGET} x)")
    if details == "1":
        print(f"\nVintrelHost along the run (MiB):\n{'step':<34}{'VmRSS':>10}{'VmHWM':>10}")
        print(open(stages_file).read(), end="")
        print(f"\nat the end (MiB):\n{'program':<14}{'Pss':>10}{'private':>10}")
        for name in ("VintrelHost", "minimal-tray"):
            shares = last[name]["shares"]
            print(f"{name:<14}{shares['pss'] / 1024.0:>10.1f}{shares['private'] / 1024.0:>10.1f}")
        for name in ("VintrelHost", "minimal-tray"):
            print(f"\nlargest resident mappings of {name} (KiB):")
            for row in last[name]["mappings"]:
                print(f"{row['rss_kib']:>9}  {row['mapping']}")
    print()
    for failure in failures:
        print("target MISSED:", failure)
    if not failures:
        print("targets met: host side CPU <= 1% with a silent agent and <= 0.5% at 10 lines/s; "
              f"peak memory <= {MEMORY_TARGET} x minimal")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    command, arguments = sys.argv[1], sys.argv[2:]
    {"stage": stage, "measure": measure, "report": report}[command](*arguments)
