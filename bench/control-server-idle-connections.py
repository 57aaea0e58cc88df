#!/usr/bin/env python3
"""Opens 1,000 idle connections to the browser-control server (the control-server-harness program)
and shows that GET /api/status still answers within 100 ms while they are held open.

    bench/control-server-idle-connections.py [harness] [idle-connections]
"""
import os
import re
import resource
import socket
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
HARNESS = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build/default/tests/fixtures/control-server-harness")
IDLE = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
GOAL_SECONDS = 0.100
SAMPLES = 20


def status_request(port, token):
    """Time of one complete GET /api/status on a new connection; the status code."""
    started = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port), timeout=5) as sock:
        sock.sendall(f"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                     f"X-Vintrel-Local-Token: {token}\r\n\r\n".encode())
        received = b""
        while chunk := sock.recv(65536):
            received += chunk
    elapsed = time.perf_counter() - started
    match = re.match(rb"HTTP/1\.1 (\d{3}) ", received)
    return elapsed, int(match.group(1)) if match else 0


def main():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, IDLE + 256)), hard))
    harness = subprocess.Popen([HARNESS, "--until-signal"], stdout=subprocess.PIPE, text=True)
    try:
        url = harness.stdout.readline().strip()
        found = re.match(r"url http://127\.0\.0\.1:(\d+)/#token=(\S+)$", url)
        if not found:
            print("the harness did not start", file=sys.stderr)
            return 2
        port, token = int(found.group(1)), found.group(2)

        idle = []
        for index in range(IDLE):
            sock = socket.create_connection(("127.0.0.1", port), timeout=5)
            if index % 2:
                sock.sendall(b"GET /api/status HTTP/1.1\r\n")  # half of them stall inside a request
            idle.append(sock)
        time.sleep(0.5)  # let the server take in every connection

        times = []
        for _ in range(SAMPLES):
            elapsed, status = status_request(port, token)
            if status != 200:
                print(f"GET /api/status answered {status} while {IDLE} connections were open")
                return 1
            times.append(elapsed)
        for sock in idle:
            sock.close()
        times.sort()
        worst = times[-1]
        print(f"{IDLE} idle connections open; {SAMPLES} status requests: "
              f"median {times[len(times) // 2] * 1000:.2f} ms, worst {worst * 1000:.2f} ms")
        if worst < GOAL_SECONDS:
            print("goal met: every status request answered within 100 ms")
            return 0
        print("goal MISSED: a status request took 100 ms or more")
        return 1
    finally:
        harness.terminate()
        harness.wait()


if __name__ == "__main__":
    sys.exit(main())
