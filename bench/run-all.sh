#!/usr/bin/env bash
# Every benchmark with its defaults (three runs each), pinned to two cores, then one table of every
# figure: min / median / max beside the floor of the same run, the ratio of the medians and the target.
#   bench/run-all.sh [--cores UNDER,LOAD] [--build DIR] [--only NAME[,NAME...]] [--out FILE]
#     --cores   the program under test and its floor on UNDER, its load and the drivers on LOAD (default 6,7)
#     --only    a subset: log-flood, status-flood, idle-connections, status-load, idle-footprint,
#               sha256, seal, staging
#     --out     also keep the table (markdown) in FILE
# Each bench's own output goes to bench-logs/NAME.log under the build tree. About 18 minutes.
# Exits 1 when a target is missed or a bench failed. Needs the bench preset built:
#   cmake --preset bench && cmake --build --preset bench
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/default"
cores=6,7
only=""
out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --cores) cores="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --only) only=",$2,"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    -h|--help) sed -n '2,/^set -uo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
done
[[ "$cores" =~ ^[0-9]+,[0-9]+$ ]] || { echo "--cores takes UNDER,LOAD" >&2; exit 2; }
logs="$build/bench-logs"
mkdir -p "$logs"
export BENCH_SUMMARY="$logs/summary.jsonl" BENCH_CORES="$cores"
: >"$BENCH_SUMMARY"
benches=(
  "log-flood bench/agent-log-flood.py"
  "status-flood bench/status-under-agent-flood.py"
  "idle-connections bench/control-server-idle-connections.py"
  "status-load bench/control-server-load.sh"
  "idle-footprint bench/idle-footprint.sh"
  "sha256 bench/sha256-vs-openssl.sh"
  "seal bench/update-archive-and-seal.sh"
  "staging bench/installer-staging.sh"
)
failed=()
started=$(date +%s)
echo "bench/run-all.sh on cores $cores (under test, load), $(date -u '+%Y-%m-%d %H:%M UTC'); load average $(cut -d' ' -f1-3 /proc/loadavg)"
for entry in "${benches[@]}"; do
  read -r name script <<<"$entry"
  [ -n "$only" ] && [[ "$only" != *",$name,"* ]] && continue
  begun=$(date +%s)
  if "$root/$script" --build "$build" --cores "$cores" >"$logs/$name.log" 2>&1; then
    echo "  $name: $(( $(date +%s) - begun )) s"
  else
    echo "  $name: FAILED after $(( $(date +%s) - begun )) s (see $logs/$name.log)"
    failed+=("$name")
  fi
done
echo "all benches: $(( $(date +%s) - started )) s; load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"
echo
status=0
python3 "$root/bench/lib/pinned.py" table "$BENCH_SUMMARY" | tee "${out:-/dev/null}" || status=1
[ ${#failed[@]} -eq 0 ] || { echo "failed: ${failed[*]}"; status=1; }
exit "$status"
