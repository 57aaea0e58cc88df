#!/usr/bin/env python3
"""How fast the real VintrelHost answers its page's status request while its agent floods it, next to
a silent agent, in one run. Agents (bench/programs/chatty-agent): `idle` (silent), `max` (ordinary
lines as fast as it can write) and `nul` (NUL bytes in 64 KiB writes, never a line feed: every piece
the host cuts is a 64 KiB line of control bytes, which JSON writes six-fold). Each window starts the
agent from the page, lets it run for a settle time, then sends the page's status request back to back
(a new connection each, 20 ms apart) and records each answer's latency and size; the agents take
turns, the order rotating.

Pinned (--cores UNDER,LOAD, default 6,7): the host on UNDER, the flooding agent and this script on LOAD.

    bench/status-under-agent-flood.py [--build DIR] [--cores 6,7] [--seconds 10] [--settle 2] [--runs 3] [--check]

Targets (--check exits 1 when one is missed): with either flood every status answer is at most
64 KiB, and the 99th percentile of its latency is under 100 ms.
"""
import http.client
import os
import statistics
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench", "lib"))
from host_control import (action, bench_options, chatty_agent, configure, spread_text, split_url, status,  # noqa: E402
                          verdict)
from pinned import record  # noqa: E402

AGENTS = {"idle": "silent agent", "max": "line flood", "nul": "NUL flood"}
GOAL_BYTES = 64 * 1024
GOAL_P99_MS = 100.0


def timed_status(url):
    """(milliseconds, body bytes) of one status request on a fresh connection."""
    origin, token, port = split_url(url)
    started = time.perf_counter()
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    connection.request("GET", "/api/status", headers={"X-Vintrel-Local-Token": token, "Cache-Control": "no-store"})
    response = connection.getresponse()
    body = response.read()
    elapsed = (time.perf_counter() - started) * 1000.0
    connection.close()
    if response.status != 200:
        sys.exit(f"status answered {response.status}")
    return elapsed, len(body)


def window(url, defaults, agent, mode, seconds, settle, load):
    """Latencies (ms) and answer sizes of one window with the agent in the given mode, on the load core."""
    configure(defaults, agent, f'["--core", "{load}", "{mode}"]')
    answer = action(url, "start")
    if not answer.get("ok"):
        sys.exit(f"the host refused to start the agent: {answer.get('message')}")
    time.sleep(settle)
    latencies, sizes = [], []
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        elapsed, size = timed_status(url)
        latencies.append(elapsed)
        sizes.append(size)
        time.sleep(0.02)
    action(url, "stop")
    deadline = time.monotonic() + 30
    while status(url)["state"] not in ("stopped", "failed"):
        if time.monotonic() > deadline:
            sys.exit("the agent did not stop within 30 s")
        time.sleep(0.05)
    return latencies, sizes


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def main():
    options = bench_options(__doc__, ("--seconds", float, 10), ("--settle", float, 2))
    agent = chatty_agent(options.build)
    if not agent:
        return 2
    url, defaults = os.environ["VINTREL_HOST_URL"], os.environ["VINTREL_HOST_DEFAULTS"]

    rows = {mode: {"median": [], "p99": [], "worst": [], "bytes": [], "requests": 0} for mode in AGENTS}
    modes = list(AGENTS)
    print(f"{options.runs} windows of {options.seconds:g} s per agent after {options.settle:g} s to settle; "
          f"the order rotates; host on core {options.under}, agent and requests on core {options.load}")
    for run in range(options.runs):
        for turn in range(len(modes)):
            mode = modes[(run + turn) % len(modes)]
            latencies, sizes = window(url, defaults, agent, mode, options.seconds, options.settle,
                                     options.load)
            row = rows[mode]
            row["median"].append(statistics.median(latencies))
            row["p99"].append(percentile(latencies, 0.99))
            row["worst"].append(max(latencies))
            row["bytes"].append(max(sizes))
            row["requests"] += len(latencies)
            print(f"  run {run + 1} {AGENTS[mode]:<13} {len(latencies):>4} requests   median {row['median'][-1]:7.2f} ms"
                  f"   p99 {row['p99'][-1]:8.2f} ms   worst {row['worst'][-1]:8.2f} ms   largest answer {max(sizes):,} B")

    silent = statistics.median(rows["idle"]["median"])
    print(f"\n{'agent':<14}{'median ms (min / median / max)':>32}{'p99 ms':>26}{'worst ms':>26}"
          f"{'largest answer B':>18}{'x silent':>10}")
    missed = []
    for mode, label in AGENTS.items():
        row = rows[mode]
        ratio = statistics.median(row["median"]) / silent
        print(f"{label:<14}{spread_text(row['median'], 2):>32}{spread_text(row['p99'], 2):>26}"
              f"{spread_text(row['worst'], 2):>26}{max(row['bytes']):>18,}{ratio:>10.2f}")
        if mode == "idle":
            continue
        record("status-under-agent-flood", f"status p99 under a {label}", "ms", row["p99"], "silent agent",
               rows["idle"]["p99"], f"< {GOAL_P99_MS:g} ms, answers <= {GOAL_BYTES // 1024} KiB",
               statistics.median(row["p99"]) < GOAL_P99_MS and max(row["bytes"]) <= GOAL_BYTES)
        if max(row["bytes"]) > GOAL_BYTES:
            missed.append(f"{label}: a status answer of {max(row['bytes']):,} bytes (target <= {GOAL_BYTES:,})")
        if statistics.median(row["p99"]) >= GOAL_P99_MS:
            missed.append(f"{label}: p99 {statistics.median(row['p99']):.1f} ms (target < {GOAL_P99_MS:g} ms)")
    verdict(missed, f"with either flood every answer <= {GOAL_BYTES:,} bytes and p99 < {GOAL_P99_MS:g} ms",
            options.check)


if __name__ == "__main__":
    sys.exit(main())
