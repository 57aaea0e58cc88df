#!/usr/bin/env python3
"""A flood of idle connections on the browser-control server, against the real VintrelHost and the
control-server-harness in one run. Opens IDLE connections as fast as it can (half of them stall inside
a request) while GET /api/status is asked again and again on fresh connections, then reports what is
true: how many idle connections the server keeps open, how long the others stayed open before being
closed, when the idle time-out closes the ones it kept, and the status requests' times during the flood.
The flood is spread evenly over FLOOD seconds, so that status requests meet it all along.

Pinned (--cores UNDER,LOAD, default 6,7): the host and the harness on UNDER, this script on LOAD.

    bench/control-server-idle-connections.py [--build DIR] [--cores 6,7] [--idle 1000] [--flood 2] [--runs 3] [--check]

Target (--check exits 1 when missed): the worst status request during the flood answers in under 100 ms,
on the median run, for both servers; every status request answers 200.
"""
import argparse
import os
import re
import resource
import select
import socket
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "bench", "lib"))
from host_control import inside_real_host, split_url, spread_text  # noqa: E402
import pinned  # noqa: E402

GOAL_SECONDS = 0.100
IDLE_TIMEOUT_WAIT = 12.0  # the server's idle read time-out is 10 s


def status_request(port, token):
    """Time of one complete GET /api/status on a new connection, and its status code (0: no answer)."""
    started = time.perf_counter()
    received = b""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as sock:
            sock.sendall(f"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                         f"X-Vintrel-Local-Token: {token}\r\n\r\n".encode())
            while chunk := sock.recv(65536):
                received += chunk
    except OSError:
        pass
    match = re.match(rb"HTTP/1\.1 (\d{3}) ", received)
    return time.perf_counter() - started, int(match.group(1)) if match else 0


class CloseWatcher:
    """Notes when the server closes each registered socket (it turns readable at end of stream)."""

    def __init__(self):
        self.poller = select.epoll()
        self.opened = {}
        self.closed = {}
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def add(self, sock):
        self.opened[sock.fileno()] = time.perf_counter()
        self.poller.register(sock.fileno(), select.EPOLLIN | select.EPOLLRDHUP | select.EPOLLHUP)

    def run(self):
        while self.running:
            for fd, _ in self.poller.poll(0.05):
                self.closed[fd] = time.perf_counter()
                self.poller.unregister(fd)

    def stop(self):
        self.running = False
        self.thread.join()
        self.poller.close()


def flood(port, token, idle_count, flood_seconds):
    """One run; a dict of what was seen."""
    samples, failures = [], 0
    sampling = threading.Event()
    sampling.set()

    def sample():
        nonlocal failures
        while sampling.is_set():
            elapsed, status = status_request(port, token)
            if sampling.is_set():  # only requests that ran during the flood count
                samples.append(elapsed)
                if status != 200:
                    failures += 1
            time.sleep(0.01)

    watcher = CloseWatcher()
    sampler = threading.Thread(target=sample)
    sampler.start()
    idle = []
    started = time.perf_counter()
    for index in range(idle_count):
        sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        if index % 2:
            sock.sendall(b"GET /api/status HTTP/1.1\r\n")  # stalls inside a request
        watcher.add(sock)
        idle.append(sock)
        pause = started + flood_seconds * (index + 1) / idle_count - time.perf_counter()
        if pause > 0:
            time.sleep(pause)
    sampling.clear()
    flood_seconds = time.perf_counter() - started
    time.sleep(0.5)  # the server takes in the last ones
    sampler.join()
    open_after_flood = sum(1 for sock in idle if sock.fileno() not in watcher.closed)
    # How long each connection closed during the flood lived, apart for the silent ones (which the
    # system hands to the server only once bytes arrive, or after the deferred-accept wait) and the
    # ones stalled inside a request (handed over at once, then displaced by newer ones).
    lifetimes = {"silent": [], "stalled": []}
    for index, sock in enumerate(idle):
        fd = sock.fileno()
        if fd in watcher.closed:
            lifetimes["stalled" if index % 2 else "silent"].append(watcher.closed[fd] - watcher.opened[fd])
    flood_end = time.perf_counter()
    time.sleep(IDLE_TIMEOUT_WAIT)
    watcher.stop()
    late = [watcher.closed[fd] - flood_end for fd in watcher.closed if watcher.closed[fd] > flood_end]
    still_open = sum(1 for sock in idle if sock.fileno() not in watcher.closed)
    for sock in idle:
        sock.close()
    return {"flood_seconds": flood_seconds, "open": open_after_flood, "lifetimes": lifetimes,
            "closed_late": late, "still_open": still_open, "samples": samples, "failures": failures}


def report(name, results, idle_count):
    worst = [max(r["samples"]) * 1000 for r in results]
    median = [statistics.median(r["samples"]) * 1000 for r in results]
    print(f"\n{name}: {idle_count} idle connections opened per run, {len(results)} runs (min / median / max)")
    print(f"  opening them took                      {spread_text([r['flood_seconds'] for r in results], 2)} s")
    print(f"  kept open after the flood              {spread_text([r['open'] for r in results], 0)}"
          " (the status requests take one more slot)")
    for kind, meaning in (("silent", "silent"), ("stalled", "stalled inside a request")):
        lives = [r["lifetimes"][kind] for r in results]
        if all(lives):
            print(f"  {meaning} ones closed during the flood: {spread_text([len(x) for x in lives], 0)}, "
                  f"open for median {spread_text([statistics.median(x) * 1000 for x in lives], 1)} ms, "
                  f"longest {spread_text([max(x) * 1000 for x in lives], 1)} ms")
    late = [r["closed_late"] for r in results]
    if all(late):
        print(f"  the kept ones closed by the idle time-out, first {spread_text([min(x) for x in late], 2)} s, "
              f"last {spread_text([max(x) for x in late], 2)} s after the flood")
    print(f"  still open {IDLE_TIMEOUT_WAIT:.0f} s after the flood           {spread_text([r['still_open'] for r in results], 0)}")
    print(f"  status requests during the flood       {spread_text([len(r['samples']) for r in results], 0)}, "
          f"failed {sum(r['failures'] for r in results)}")
    print(f"  status request median                  {spread_text(median, 2)} ms")
    print(f"  status request worst                   {spread_text(worst, 2)} ms")
    failures = []
    if statistics.median(worst) >= GOAL_SECONDS * 1000:
        failures.append(f"{name}: worst status request {statistics.median(worst):.1f} ms (target < 100 ms)")
    if any(r["failures"] for r in results):
        failures.append(f"{name}: {sum(r['failures'] for r in results)} status requests were not answered 200")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "default"))
    parser.add_argument("--idle", type=int, default=1000)
    parser.add_argument("--flood", type=float, default=2.0)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--cores", default=os.environ.get("BENCH_CORES", pinned.DEFAULT_CORES))
    parser.add_argument("--check", action="store_true")
    options = parser.parse_args()
    under, load = pinned.pin(options.cores)
    harness_program = os.path.join(options.build, "tests", "fixtures", "control-server-harness")
    if not inside_real_host(harness_program, options.build):
        return 2

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, options.idle + 256)), hard))
    harness = subprocess.Popen(pinned.on_core(under, [harness_program, "--until-signal"]), stdout=subprocess.PIPE,
                               text=True)
    print(f"cores: the host and the harness on {under}, the flood and the status requests on {load}")
    try:
        found = re.match(r"url (http://\S+)$", harness.stdout.readline().strip())
        if not found:
            print("the harness did not start", file=sys.stderr)
            return 2
        servers = {"host": split_url(os.environ["VINTREL_HOST_URL"]), "harness": split_url(found.group(1))}
        results = {name: [] for name in servers}
        for run in range(options.runs):
            for name in (list(servers) if run % 2 == 0 else list(reversed(servers))):
                _, token, port = servers[name]
                results[name].append(flood(port, token, options.idle, options.flood))
        failures = []
        for name in servers:
            failures += report(name, results[name], options.idle)
        print()
        worst = {name: [max(r["samples"]) * 1000 for r in results[name]] for name in servers}
        pinned.record("control-server-idle-connections", f"worst status request during {options.idle} idle connections",
                      "ms", worst["host"], "harness", worst["harness"], f"< {GOAL_SECONDS * 1000:.0f} ms, all 200",
                      statistics.median(worst["host"]) < GOAL_SECONDS * 1000
                      and not any(r["failures"] for r in results["host"]))
        for failure in failures:
            print("target MISSED:", failure)
        if not failures:
            print("target met: every status request answered 200, the worst in under 100 ms")
        return 1 if failures and options.check else 0
    finally:
        harness.terminate()
        harness.wait()


if __name__ == "__main__":
    sys.exit(main())
