#!/usr/bin/env bash
# Load on the browser-control server, side by side in one run: wrk against GET /api/status of
#   host      the real VintrelHost (private bus, test keyring, Xvfb with a tray; the token taken from the
#             private redirect page that "Open Browser Control" opens), answering through its main thread,
#             with its agent (bench/chatty-agent) talking at --agent-rate lines/s, so that its answer
#             carries the 60 log lines the page shows (--agent-rate 0: a silent agent);
#   harness   the control-server-harness, the same server answered by a scripted host on its own thread
#             (its own small answer: two log lines);
#   nginx     nginx serving the host's own status answer (taken once the 60 lines are there) as a
#             static file: the floor. One worker, like the control server's one thread, and no
#             keep-alive, like the control server.
# Every connection is closed after its answer, by all three. For each connection count the three servers take turns
# (the order rotates from run to run); each run prints requests/s, p99 latency and dropped connections
# (wrk's connect, read, write and time-out errors plus non-2xx answers), then a summary of min / median /
# max with the ratio of each server's median requests/s to nginx's.
# Pinned (--cores UNDER,LOAD, default 6,7): the three servers (and the host's bus and keyring) on
# UNDER, wrk (one thread by default: it has one core), the agent and this script on LOAD.
#   bench/control-server-load.sh [--build DIR] [--cores 6,7] [--seconds 15] [--connections "4 64 256"]
#                                [--runs 3] [--threads 1] [--agent-rate 20] [--check]
# Targets (--check exits 1 when one is missed): at 64 connections the host's median requests/s is at
# least 0.5 x nginx's and its median p99 under 10 ms; no server drops a connection at any count.
# Needs wrk, nginx and curl (scripts/bootstrap bench installs them) and the default build tree.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/default"
seconds=15
connection_counts="4 64 256"
runs=3
threads=1
agent_rate=20
cores="${BENCH_CORES:-6,7}"
check=0
arguments=("$@")
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --connections) connection_counts="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --threads) threads="$2"; shift 2 ;;
    --cores) cores="$2"; shift 2 ;;
    --agent-rate) agent_rate="$2"; shift 2 ;;
    --check) check=1; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
done
harness="$build/tests/fixtures/control-server-harness"
[ -x "$harness" ] || { echo "missing harness program: $harness (build the default preset)" >&2; exit 2; }

[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "--runs takes a whole number" >&2; exit 2; }
# shellcheck source=bench/lib/pinned.sh
source "$root/bench/lib/pinned.sh"
need_tools wrk nginx curl python3 taskset
pin_cores "$cores"

# The real host first: this script runs again inside its session.
if [ -z "${VINTREL_HOST_URL:-}" ]; then
  exec "$root/bench/with-real-host.sh" --build "$build" -- "${BASH_SOURCE[0]}" "${arguments[@]}"
fi

work="$(mktemp -d)"
chmod 755 "$work"  # nginx workers run as another user
pids=()
cleanup() {
  python3 "$root/bench/lib/host_control.py" press "$VINTREL_HOST_URL" stop >/dev/null 2>&1 || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

host_origin="${VINTREL_HOST_URL%%/#token=*}"
host_token="${VINTREL_HOST_URL#*#token=}"

# The agent talks for the whole run; its lines fill the page's 60 before anything is measured.
agent="$build/bench/chatty-agent"
[ -x "$agent" ] || { echo "missing program: $agent (build the default preset)" >&2; exit 2; }
agent_mode="$agent_rate"
[ "$agent_rate" = 0 ] && agent_mode=idle
python3 "$root/bench/lib/host_control.py" configure "$VINTREL_HOST_DEFAULTS" "$agent" \
  "[\"--core\", \"$core_load\", \"$agent_mode\"]"
python3 "$root/bench/lib/host_control.py" press "$VINTREL_HOST_URL" start >/dev/null
python3 - "$VINTREL_HOST_URL" "$agent_rate" "$root/bench/lib" <<'PYTHON'
import sys, time
sys.path.insert(0, sys.argv[3])
from host_control import status
wanted = 60 if sys.argv[2] != "0" else 1
deadline = time.monotonic() + 60
while len(status(sys.argv[1])["recentLogs"]) < wanted:
    if time.monotonic() > deadline:
        sys.exit(f"the host's page did not reach {wanted} log lines")
    time.sleep(0.1)
PYTHON

taskset -c "$core_under" "$harness" --until-signal >"$work/harness.out" &
pids+=($!)
for _ in $(seq 100); do grep -q '^url ' "$work/harness.out" && break; sleep 0.05; done
harness_url="$(sed -n 's/^url //p' "$work/harness.out")"
[ -n "$harness_url" ] || { echo "the harness did not start" >&2; exit 1; }
harness_origin="${harness_url%%/#token=*}"
harness_token="${harness_url#*#token=}"

# nginx on a free loopback port, one worker like the control server's one thread, no keep-alive,
# serving the real host's status answer.
nginx_port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
mkdir -p "$work/www" "$work/nginx"
curl -sf -H "X-Vintrel-Local-Token: $host_token" "$host_origin/api/status" >"$work/www/status.json" ||
  { echo "the host did not answer /api/status" >&2; exit 1; }
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_timeout 0;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  server {
    listen 127.0.0.1:$nginx_port backlog=4096;
    root $work/www;
    default_type application/json;
  }
}
CONF
taskset -c "$core_under" nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
pids+=($!)
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$nginx_port/status.json" >/dev/null && break; sleep 0.05; done

# One wrk run: appends "server connections requests/s p99-ms dropped" to the results.
run_wrk() {  # server connections
  local server="$1" connections="$2" target headers=()
  case "$server" in
    host) target="$host_origin/api/status"; headers=(-H "X-Vintrel-Local-Token: $host_token") ;;
    harness) target="$harness_origin/api/status"; headers=(-H "X-Vintrel-Local-Token: $harness_token") ;;
    nginx) target="http://127.0.0.1:$nginx_port/status.json" ;;
  esac
  wrk -t "$threads" -c "$connections" -d "${seconds}s" --timeout 5s --latency -H "Connection: close" \
    "${headers[@]}" "$target" >"$work/last.wrk"
  python3 - "$server" "$connections" "$work/last.wrk" >>"$work/results" <<'PYTHON'
import re, sys
server, connections, path = sys.argv[1:]
text = open(path).read()
def unit_ms(value):
    number = float(re.match(r"[\d.]+", value).group())
    return number / 1000 if value.endswith("us") else number if value.endswith("ms") else number * 1000
rps = float(re.search(r"^Requests/sec:\s+([\d.]+)", text, re.M).group(1))
p99 = re.search(r"^\s+99%\s+(\S+)", text, re.M)
errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", text)
non2xx = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
dropped = (sum(int(n) for n in errors.groups()) if errors else 0) + (int(non2xx.group(1)) if non2xx else 0)
print(server, connections, rps, unit_ms(p99.group(1)) if p99 else float("nan"), dropped)
PYTHON
  tail -n 1 "$work/results" | awk '{ printf "  %-8s %9.0f req/s   p99 %8.2f ms   dropped %d\n", $1, $3, $4, $5 }'
}

echo "wrk: $threads threads, ${seconds} s per run, $runs runs per server, connection closed after every answer"
echo "cores: the servers on $core_under, wrk, the agent and this script on $core_load"
echo "agent: $agent_mode; the host's answer (nginx serves the same bytes): $(wc -c <"$work/www/status.json") bytes," \
  "$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["recentLogs"]))' "$work/www/status.json") log lines"
servers=(host harness nginx)
for connections in $connection_counts; do
  echo "$connections connections:"
  for ((run = 0; run < runs; run++)); do
    for ((turn = 0; turn < ${#servers[@]}; turn++)); do
      run_wrk "${servers[(run + turn) % ${#servers[@]}]}" "$connections"
    done
  done
done

python3 - "$work/results" "$check" "$root/bench/lib" <<'PYTHON'
import collections, statistics, sys
sys.path.insert(0, sys.argv[3])
from host_control import spread_text, verdict
from pinned import record
rows = collections.defaultdict(list)
for line in open(sys.argv[1]):
    server, connections, rps, p99, dropped = line.split()
    rows[(server, int(connections))].append((float(rps), float(p99), int(dropped)))
print(f"\n{'server':<8}{'conns':>6}  {'req/s min / median / max':>28}  {'p99 ms min / median / max':>28}"
      f"  {'dropped':>7}  {'x nginx':>7}")
failures = []
for (server, connections), samples in sorted(rows.items(), key=lambda item: (item[0][1], item[0][0])):
    rps = [s[0] for s in samples]
    p99 = [s[1] for s in samples]
    dropped = sum(s[2] for s in samples)
    floor = statistics.median(r[0] for r in rows[("nginx", connections)])
    ratio = statistics.median(rps) / floor
    print(f"{server:<8}{connections:>6}  {spread_text(rps, 0):>28}  {spread_text(p99, 2):>28}  {dropped:>7}  {ratio:>7.2f}")
    if dropped:
        failures.append(f"{server} dropped {dropped} connections at {connections} connections")
    if server == "host" and connections == 64:
        nginx = rows[("nginx", connections)]
        record("control-server-load", "status requests/s at 64 connections, host", "req/s", rps, "nginx",
               [r[0] for r in nginx], ">= 0.5 x nginx", ratio >= 0.5, digits=0)
        record("control-server-load", "status p99 at 64 connections, host", "ms", p99, "nginx",
               [r[1] for r in nginx], "< 10 ms", statistics.median(p99) < 10)
        if ratio < 0.5:
            failures.append(f"host at 64 connections: {ratio:.2f} x nginx's requests/s (target >= 0.5 x)")
        if statistics.median(p99) >= 10:
            failures.append(f"host at 64 connections: p99 {statistics.median(p99):.2f} ms (target < 10 ms)")
verdict(failures, "host >= 0.5 x nginx and p99 < 10 ms at 64 connections; no dropped connections",
        sys.argv[2] == "1")
PYTHON
