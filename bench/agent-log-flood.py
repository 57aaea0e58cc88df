#!/usr/bin/env python3
"""A log flood through the real VintrelHost (tray shown, page open), next to its floor in one run: an
agent (bench/programs/chatty-agent) writes COUNT lines and exits, once with one write(2) per line and
once in 64 KiB chunks; the host is started from its page and timed from the start request until its
status says the agent's exit was handled (every line has then passed through its log ring). The floor
is the same agent piped into `cat > /dev/null`. Every byte must arrive: the agent exits 0 only once all
its writes went through, and the bytes the host read during the run (rchar of /proc/PID/io: its
output watcher's reads, plus the page's requests and its X and D-Bus traffic) must be at least the
bytes the agent wrote; the page's 60 lines must then be the agent's last 60, whole and in order.
Also reports the host's peak resident memory during each run, next to its resident memory before it.

Pinned (--cores UNDER,LOAD, default 6,7): the host and cat on UNDER, the writing agent and this
script on LOAD.

One line per write is limited by the writer (a write(2) and a pipe wake-up per line): the host and
cat tie there. The 64 KiB chunks are the host's own measure: every line still goes through the log
ring, is checked as UTF-8 and searched for device tokens.

    bench/agent-log-flood.py [--build DIR] [--cores 6,7] [--lines 2000000] [--runs 3] [--check]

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
from host_control import (action, bench_options, bytes_read, chatty_agent, configure, memory_kib,  # noqa: E402
                          reset_peak, spread_text, status, verdict)
from pinned import record  # noqa: E402

GOAL_LINES_PER_SECOND = 200_000
GOAL_CHUNKS_X_CAT = 0.5
PAGE_LINES = 60
MODES = {"lines": "one line per write", "chunks": "64 KiB chunks"}


def agent_bytes(count):
    """Bytes chatty-agent writes for COUNT lines: a fixed text around each line's decimal index."""
    fixed = len("2026-12-14T10:00:00Z INFO job  frame 567 encoded in 12 ms\n")
    total, digits, low = count * fixed, 1, 0
    while low < count:
        high = min(count, 10 ** digits)
        total += (high - low) * digits
        low, digits = high, digits + 1
    return total


def floor_run(agent, mode, count, under):
    """Seconds for the agent's stream to be copied into /dev/null by cat (on the core under test)."""
    started = time.perf_counter()
    subprocess.run(f"set -o pipefail; '{agent}' {mode} {count} | taskset -c {under} cat > /dev/null", shell=True,
                   check=True, executable="/bin/bash")
    return time.perf_counter() - started


def host_run(url, host_pid, defaults, agent, mode, count, load):
    """(seconds, peak resident MiB, resident MiB before, bytes the host read) of one flood through
    the host, the agent on the load core."""
    configure(defaults, agent, f'["--core", "{load}", "{mode}", "{count}"]')
    before = memory_kib(host_pid)["VmRSS"] / 1024.0
    read_before = bytes_read(host_pid)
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
    read = bytes_read(host_pid) - read_before
    if snapshot["state"] != "stopped":
        sys.exit(f"the agent ended as {snapshot['state']}: {snapshot.get('stateLabel')}")
    expected = [f"2026-12-14T10:00:00Z INFO job {index} frame 567 encoded in 12 ms"
                for index in range(count - PAGE_LINES, count)]
    if snapshot["recentLogs"] != expected:
        shown = snapshot["recentLogs"]
        sys.exit(f"the page's {len(shown)} lines are not the agent's last {PAGE_LINES} "
                 f"(first {shown[:1]}, last {shown[-1:]})")
    if read < agent_bytes(count):
        sys.exit(f"the host read {read:,} bytes while the agent wrote {agent_bytes(count):,}: output was lost")
    return elapsed, memory_kib(host_pid)["VmHWM"] / 1024.0, before, read


def main():
    options = bench_options(__doc__, ("--lines", int, 2_000_000))
    agent = chatty_agent(options.build)
    if not agent:
        return 2
    url, host_pid = os.environ["VINTREL_HOST_URL"], int(os.environ["VINTREL_HOST_PID"])
    defaults = os.environ["VINTREL_HOST_DEFAULTS"]

    rows = {mode: {"host": [], "floor": [], "peak": [], "before": [], "read": []} for mode in MODES}
    written = agent_bytes(options.lines)
    print(f"{options.lines:,} lines ({written:,} bytes) per run, {options.runs} runs; the order alternates; "
          f"host and cat on core {options.under}, agent and driver on core {options.load}")
    for run in range(options.runs):
        for mode in (list(MODES) if run % 2 == 0 else list(reversed(MODES))):
            for side in (("host", "floor") if run % 2 == 0 else ("floor", "host")):
                if side == "floor":
                    rows[mode]["floor"].append(options.lines / floor_run(agent, mode, options.lines, options.under))
                    continue
                seconds, peak, before, read = host_run(url, host_pid, defaults, agent, mode, options.lines,
                                                       options.load)
                rows[mode]["read"].append(read)
                rows[mode]["host"].append(options.lines / seconds)
                rows[mode]["peak"].append(peak)
                rows[mode]["before"].append(before)
            print(f"  run {run + 1} {MODES[mode]:<20} host {rows[mode]['host'][-1]:>12,.0f} lines/s   "
                  f"cat {rows[mode]['floor'][-1]:>12,.0f} lines/s   host read {rows[mode]['read'][-1]:,} B "
                  f"(agent wrote {written:,})   host peak {rows[mode]['peak'][-1]:.1f} MiB")

    print(f"\n{'agent writes':<20}{'host lines/s (min / median / max)':>40}{'cat > /dev/null lines/s':>40}"
          f"{'x cat':>7}{'host peak MiB':>24}{'before':>8}")
    for mode, label in MODES.items():
        row = rows[mode]
        ratio = statistics.median(row["host"]) / statistics.median(row["floor"])
        print(f"{label:<20}{spread_text(row['host'], 0):>40}{spread_text(row['floor'], 0):>40}{ratio:>7.2f}"
              f"{spread_text(row['peak'], 1):>24}{statistics.median(row['before']):>8.1f}")
    print(f"every byte arrived: the host read {min(min(rows[m]['read']) for m in MODES):,} bytes or more in each run, "
          f"the agent wrote {written:,} ({options.lines:,} lines); the page showed the last {PAGE_LINES} lines in order")
    print()
    missed = []
    reached = statistics.median(rows["lines"]["host"])
    if reached < GOAL_LINES_PER_SECOND:
        missed.append(f"{reached:,.0f} lines/s one line per write (target >= {GOAL_LINES_PER_SECOND:,})")
    chunks = statistics.median(rows["chunks"]["host"]) / statistics.median(rows["chunks"]["floor"])
    if chunks < GOAL_CHUNKS_X_CAT:
        missed.append(f"{chunks:.2f} x cat in 64 KiB chunks (target >= {GOAL_CHUNKS_X_CAT} x)")
    record("agent-log-flood", "log flood, 64 KiB chunks", "lines/s", rows["chunks"]["host"], "cat",
           rows["chunks"]["floor"], f">= {GOAL_CHUNKS_X_CAT} x cat", chunks >= GOAL_CHUNKS_X_CAT, digits=0)
    record("agent-log-flood", "log flood, one line per write", "lines/s", rows["lines"]["host"], "cat",
           rows["lines"]["floor"], f">= {GOAL_LINES_PER_SECOND:,} lines/s", reached >= GOAL_LINES_PER_SECOND, digits=0)
    record("agent-log-flood", "host peak memory during the flood (VmHWM)", "MiB",
           rows["chunks"]["peak"] + rows["lines"]["peak"], "before the flood",
           rows["chunks"]["before"] + rows["lines"]["before"], digits=1)
    verdict(missed, f"{chunks:.2f} x cat in 64 KiB chunks, {reached:,.0f} lines/s one line per write", options.check)


if __name__ == "__main__":
    sys.exit(main())
