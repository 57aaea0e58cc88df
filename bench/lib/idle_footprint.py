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
from pinned import record  # noqa: E402

# What the host costs, counted with the keyring daemon and the session bus its requests keep busy.
HOST_SIDE = ("VintrelHost", "keyring", "bus")
# Targets: the host side's CPU (% of one core) for an agent mode, and the host's dirty private memory
# (pages it wrote that no other process maps) next to the minimal tray program's. All private memory
# (clean pages too) is shown beside it without a target: a clean library page counts as private only
# while no other process maps it, so that figure moves with whatever else runs on the machine.
CPU_TARGETS = {"silent": 1.0, "10 lines/s": 0.5}
DIRTY_TARGET = 1.5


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
    return {"pss": values["Pss"], "private": values["Private_Clean"] + values["Private_Dirty"],
            "private_dirty": values["Private_Dirty"]}


def mappings(pid, top):
    """Private memory by mapped file (anonymous memory by kind), largest first, with the dirty part of it
    and its resident memory."""
    sizes, private, dirty, name = {}, {}, {}, None
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            fields = line.split()
            if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                name = fields[5] if len(fields) > 5 else "[anonymous]"
            elif fields[0] == "Rss:":
                sizes[name] = sizes.get(name, 0) + int(fields[1])
            elif fields[0] in ("Private_Clean:", "Private_Dirty:"):
                private[name] = private.get(name, 0) + int(fields[1])
                if fields[0] == "Private_Dirty:":
                    dirty[name] = dirty.get(name, 0) + int(fields[1])
    ordered = sorted(sizes, key=lambda key: (-private.get(key, 0), -sizes[key]))[:top]
    return [{"mapping": key, "rss_kib": sizes[key], "private_kib": private.get(key, 0), "dirty_kib": dirty.get(key, 0)}
            for key in ordered]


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
                             "shares": shares_kib(programs[name]), "mappings": mappings(programs[name], 25)})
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
        record("idle-footprint", f"host side CPU, {mode}", "% of a core", cells["host side"], "minimal-tray",
               cells["minimal-tray"], f"<= {target} %" if target else None,
               statistics.median(cells["host side"]) <= target if target else None, digits=3)
    last = results[-1]
    private = {name: [run[name]["shares"]["private"] / 1024.0 for run in results] for name in ("VintrelHost", "minimal-tray")}
    dirty = {name: [run[name]["shares"]["private_dirty"] / 1024.0 for run in results]
             for name in ("VintrelHost", "minimal-tray")}
    peak = {name: [run[name]["hwm_mib"] for run in results] for name in ("VintrelHost", "minimal-tray")}
    private_ratio = [h / m for h, m in zip(private["VintrelHost"], private["minimal-tray"])]
    dirty_ratio = [h / m for h, m in zip(dirty["VintrelHost"], dirty["minimal-tray"])]
    peak_ratio = [h / m for h, m in zip(peak["VintrelHost"], peak["minimal-tray"])]
    print(f"\nmemory at the end of each of the {len(results)} windows (min / median / max), the host against minimal-tray:")
    print(f"  dirty private memory (Private_Dirty of smaps_rollup): VintrelHost {spread_text(dirty['VintrelHost'], 1)} MiB, "
          f"minimal-tray {spread_text(dirty['minimal-tray'], 1)} MiB; {spread_text(dirty_ratio, 2)} x")
    print(f"  all private memory (Private_Clean + Private_Dirty): VintrelHost {spread_text(private['VintrelHost'], 1)} MiB, "
          f"minimal-tray {spread_text(private['minimal-tray'], 1)} MiB; {spread_text(private_ratio, 2)} x")
    print(f"  peak resident memory (VmHWM, shared library pages included): VintrelHost {spread_text(peak['VintrelHost'], 1)} MiB, "
          f"minimal-tray {spread_text(peak['minimal-tray'], 1)} MiB; {spread_text(peak_ratio, 2)} x")
    ratio = statistics.median(dirty_ratio)
    record("idle-footprint", "host dirty private memory (smaps_rollup Private_Dirty)", "MiB", dirty["VintrelHost"],
           "minimal-tray", dirty["minimal-tray"], f"<= {DIRTY_TARGET} x minimal-tray", ratio <= DIRTY_TARGET,
           digits=1)
    record("idle-footprint", "host private memory, clean pages too (Private_Clean + Private_Dirty)", "MiB",
           private["VintrelHost"], "minimal-tray", private["minimal-tray"], digits=1)
    record("idle-footprint", "host peak resident memory (VmHWM), for reference", "MiB", peak["VintrelHost"],
           "minimal-tray", peak["minimal-tray"], digits=1)
    if ratio > DIRTY_TARGET:
        failures.append(f"host dirty private memory {ratio:.2f} x minimal-tray's (target <= {DIRTY_TARGET} x)")
    if details == "1":
        print(f"\nVintrelHost along the run (MiB):\n{'step':<34}{'VmRSS':>10}{'VmHWM':>10}")
        print(open(stages_file).read(), end="")
        print(f"\nat the end (MiB):\n{'program':<14}{'Pss':>10}{'private':>10}{'of it dirty':>12}")
        for name in ("VintrelHost", "minimal-tray"):
            shares = last[name]["shares"]
            print(f"{name:<14}{shares['pss'] / 1024.0:>10.1f}{shares['private'] / 1024.0:>10.1f}"
                  f"{shares['private_dirty'] / 1024.0:>12.1f}")
        for name in ("VintrelHost", "minimal-tray"):
            print(f"\nlargest private mappings of {name} (KiB):\n{'private':>9}{'dirty':>9}{'resident':>10}  mapping")
            for row in last[name]["mappings"]:
                print(f"{row['private_kib']:>9}{row['dirty_kib']:>9}{row['rss_kib']:>10}  {row['mapping']}")
    print()
    for failure in failures:
        print("target MISSED:", failure)
    if not failures:
        print("targets met: host side CPU <= 1% with a silent agent and <= 0.5% at 10 lines/s; "
              f"dirty private memory <= {DIRTY_TARGET} x minimal-tray's")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    command, arguments = sys.argv[1], sys.argv[2:]
    {"stage": stage, "measure": measure, "report": report}[command](*arguments)
