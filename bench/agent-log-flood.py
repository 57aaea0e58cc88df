#!/usr/bin/env python3
"""A log flood through the real VintrelHost (tray shown, page open), next to its floor in one run: an
agent (bench/programs/chatty-agent) writes COUNT lines and exits, once with one write(2) per line and
once in 64 KiB chunks; the host is started from its page and timed from the start request until its
status says the agent's exit was handled (every line has then passed through its log ring). The floor
is the same agent piped into `cat > /dev/null`. After each host run the 60 lines its page shows must be
the agent's last 60, whole, in order and without a gap. Also reports the host's peak resident memory
during each run, next to its resident memory before it.

One line per write is limited by the writer (a write(2) and a pipe wake-up per line): the host and
cat tie there. The 64 KiB chunks are the host's own measure: every line still goes through the log
ring, is checked as UTF-8 and searched for device tokens.

    bench/agent-log-flood.py [--build DIR] [--lines 2000000] [--runs 3] [--check]

Targets (--check exits 1 when one is missed), on the median run: in 64 KiB chunks the host takes in at
least 0.5 x cat's lines/s; one line per write at least 200,000 lines/s.
"""
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench", "lib"))
from host_control import (action, bench_options, chatty_agent, configure, memory_kib, reset_peak,  # noqa: E402
                          spread_text, status, verdict)

GOAL_LINES_PER_SECOND = 200_000
GOAL_CHUNKS_X_CAT = 0.5
PAGE_LINES = 60
MODES = {"lines": "one line per write", "chunks": "64 KiB chunks"}


def floor_run(agent, mode, count):
    """Seconds for the agent's stream to be copied into /dev/null by cat."""
    started = time.perf_counter()
    subprocess.run(f"'{agent}' {mode} {count} | cat > /dev/null", shell=True, check=True)
    return time.perf_counter() - started


def host_run(url, host_pid, defaults, agent, mode, count):
    """(seconds, peak resident MiB, resident MiB before) of one flood through the host."""
    configure(defaults, agent, f'["{mode}", "{count}"]')
    before = memory_kib(host_pid)["VmRSS"] / 1024.0
    reset_peak(host_pid)
    started = time.perf_counter()
    answer = action(url, "start")
    if not answer.get("ok"):
        sys.exit(f"the host refused to start the agent: {answer.get('message')}")
    while True:
        snapshot = status(url)
        if snapshot["state"] not in ("starting", "online", "paused", "draining"):
            break
        time.sleep(0.01)
    elapsed = time.perf_counter() - started
    if snapshot["state"] != "stopped":
        sys.exit(f"the agent ended as {snapshot['state']}: {snapshot.get('stateLabel')}")
    expected = [f"2026-12-14T10:00:00Z INFO job {index} frame 567 encoded in 12 ms"
                for index in range(count - PAGE_LINES, count)]
    if snapshot["recentLogs"] != expected:
        shown = snapshot["recentLogs"]
        sys.exit(f"the page's {len(shown)} lines are not the agent's last {PAGE_LINES} "
                 f"(first {shown[:1]}, last {shown[-1:]})")
    return elapsed, memory_kib(host_pid)["VmHWM"] / 1024.0, before


def main():
    options = bench_options(__doc__, ("--lines", int, 2_000_000))
    agent = chatty_agent(options.build)
    if not agent:
        return 2
    url, host_pid = os.environ["VINTREL_HOST_URL"], int(os.environ["VINTREL_HOST_PID"])
    defaults = os.environ["VINTREL_HOST_DEFAULTS"]

    rows = {mode: {"host": [], "floor": [], "peak": [], "before": []} for mode in MODES}
    print(f"{options.lines} lines per run, {options.runs} runs; the order alternates")
    for run in range(options.runs):
        for mode in (list(MODES) if run % 2 == 0 else list(reversed(MODES))):
            for side in (("host", "floor") if run % 2 == 0 else ("floor", "host")):
                if side == "floor":
                    rows[mode]["floor"].append(options.lines / floor_run(agent, mode, options.lines))
                    continue
                seconds, peak, before = host_run(url, host_pid, defaults, agent, mode, options.lines)
                rows[mode]["host"].append(options.lines / seconds)
                rows[mode]["peak"].append(peak)
                rows[mode]["before"].append(before)
            print(f"  run {run + 1} {MODES[mode]:<20} host {rows[mode]['host'][-1]:>12,.0f} lines/s   "
                  f"cat {rows[mode]['floor'][-1]:>12,.0f} lines/s   host peak {rows[mode]['peak'][-1]:.1f} MiB")

    print(f"\n{'agent writes':<20}{'host lines/s (min / median / max)':>40}{'cat > /dev/null lines/s':>40}"
          f"{'x cat':>7}{'host peak MiB':>24}{'before':>8}")
    for mode, label in MODES.items():
        row = rows[mode]
        ratio = statistics.median(row["host"]) / statistics.median(row["floor"])
        print(f"{label:<20}{spread_text(row['host'], 0):>40}{spread_text(row['floor'], 0):>40}{ratio:>7.2f}"
              f"{spread_text(row['peak'], 1):>24}{statistics.median(row['before']):>8.1f}")
    missed = []
    reached = statistics.median(rows["lines"]["host"])
    if reached < GOAL_LINES_PER_SECOND:
        missed.append(f"{reached:,.0f} lines/s one line per write (target >= {GOAL_LINES_PER_SECOND:,})")
    chunks = statistics.median(rows["chunks"]["host"]) / statistics.median(rows["chunks"]["floor"])
    if chunks < GOAL_CHUNKS_X_CAT:
        missed.append(f"{chunks:.2f} x cat in 64 KiB chunks (target >= {GOAL_CHUNKS_X_CAT} x)")
    verdict(missed, f"{chunks:.2f} x cat in 64 KiB chunks, {reached:,.0f} lines/s one line per write", options.check)


if __name__ == "__main__":
    sys.exit(main())
