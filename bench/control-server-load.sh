#!/usr/bin/env bash
# Load on the browser-control server: wrk against GET /api/status on the control-server-harness and,
# in the same run, against nginx serving a small static file on this machine. Both close the connection
# after each response. Prints requests/s and p99 latency of both and checks the goals: the control
# server reaches at least half of nginx's requests/s, and its p99 latency stays under 10 ms.
#   bench/control-server-load.sh [harness] [seconds] [connections]
# Needs wrk and nginx (Debian packages wrk and nginx-light) and a built harness
# (default: build/default/tests/fixtures/control-server-harness).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
harness="${1:-$root/build/default/tests/fixtures/control-server-harness}"
seconds="${2:-10}"
connections="${3:-64}"
for tool in wrk nginx; do
  command -v "$tool" >/dev/null || { echo "missing $tool: apt-get install wrk nginx-light" >&2; exit 2; }
done
[ -x "$harness" ] || { echo "missing harness program: $harness (build the default preset)" >&2; exit 2; }

work="$(mktemp -d)"
chmod 755 "$work"  # nginx workers run as another user
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The control server, answered by the harness's scripted host.
"$harness" --until-signal >"$work/harness.out" &
pids+=($!)
for _ in $(seq 100); do grep -q '^url ' "$work/harness.out" && break; sleep 0.05; done
url="$(sed -n 's/^url //p' "$work/harness.out")"
[ -n "$url" ] || { echo "the harness did not start" >&2; exit 1; }
control_port="$(sed -E 's#^http://127\.0\.0\.1:([0-9]+)/.*#\1#' <<<"$url")"
token="${url#*#token=}"

# nginx on a free loopback port, one worker like the control server's one thread, no keep-alive.
nginx_port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
mkdir -p "$work/www" "$work/nginx"
curl -s -H "Host: 127.0.0.1" -H "X-Vintrel-Local-Token: $token" "http://127.0.0.1:$control_port/api/status" >"$work/www/status.json"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_timeout 0;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
    default_type application/json;
  }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
pids+=($!)
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$nginx_port/status.json" >/dev/null && break; sleep 0.05; done

run_wrk() {  # name url [headers...]
  local name="$1" target="$2"
  shift 2
  wrk -t 2 -c "$connections" -d "${seconds}s" --latency -H "Connection: close" "$@" "$target" >"$work/$name.wrk"
  local rps p99 errors
  rps="$(awk '/^Requests\/sec:/ {print $2}' "$work/$name.wrk")"
  p99="$(awk '$1 == "99%" {print $2}' "$work/$name.wrk")"
  errors="$(grep -E 'Socket errors|Non-2xx' "$work/$name.wrk" | tr -s ' ' || true)"
  printf '%-16s %12s req/s   p99 %8s   %s\n' "$name" "$rps" "$p99" "$errors"
  echo "$rps $p99" >"$work/$name.result"
}

to_ms() {  # wrk latency text (e.g. 812.00us, 3.20ms, 1.01s) -> milliseconds
  awk -v v="$1" 'BEGIN {
    n = v + 0
    if (v ~ /us$/) n /= 1000; else if (v ~ /ms$/) n = n; else if (v ~ /s$/) n *= 1000
    printf "%.3f", n }'
}

echo "wrk: $connections connections, ${seconds}s each, connection closed after every response"
run_wrk control-server "http://127.0.0.1:$control_port/api/status" \
  -H "Host: 127.0.0.1:$control_port" -H "X-Vintrel-Local-Token: $token"
run_wrk nginx "http://127.0.0.1:$nginx_port/status.json"

read -r control_rps control_p99 <"$work/control-server.result"
read -r nginx_rps _ <"$work/nginx.result"
control_p99_ms="$(to_ms "$control_p99")"
status=0
if awk -v a="$control_rps" -v b="$nginx_rps" 'BEGIN { exit !(a >= b / 2) }'; then
  echo "goal met: control server at least half of nginx's requests/s ($control_rps vs $nginx_rps)"
else
  echo "goal MISSED: control server below half of nginx's requests/s ($control_rps vs $nginx_rps)"; status=1
fi
if awk -v p="$control_p99_ms" 'BEGIN { exit !(p < 10) }'; then
  echo "goal met: control server p99 ${control_p99_ms} ms < 10 ms"
else
  echo "goal MISSED: control server p99 ${control_p99_ms} ms >= 10 ms"; status=1
fi
exit $status
