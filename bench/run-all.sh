#!/usr/bin/env bash
# Every benchmark with its defaults (three runs each), pinned to two cores, then one table of every
# figure: min / median / max beside the floor of the same run, the ratio of the medians and the target.
#   bench/run-all.sh [--cores UNDER,LOAD] [--build DIR] [--only NAME[,NAME...]] [--out FILE]
#     --cores   the program under test and its floor on UNDER, its load and the drivers on LOAD (default 6,7)
#     --only    a subset: log-flood, status-flood, idle-connections, status-load, idle-footprint,
#               sha256, seal, staging
#     --out     also keep the table (markdown) in FILE
# Each bench's own output goes to bench-logs/NAME.log under the build tree. About 18 minutes.
# Exits 1 when a target is missed or a bench failed, 2 before any bench runs when a command one needs
# is missing. Set up a machine with scripts/bootstrap bench, then build the bench preset:
#   cmake --preset bench && taskset -c 0-5 cmake --build --preset bench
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
# Each bench with the commands it needs beyond its programs in the build tree.
session_tools="python3 taskset Xvfb trayer xdotool dbus-daemon dbus-send gnome-keyring-daemon"
benches=(
  "log-flood bench/agent-log-flood.py $session_tools"
  "status-flood bench/status-under-agent-flood.py $session_tools"
  "idle-connections bench/control-server-idle-connections.py $session_tools"
  "status-load bench/control-server-load.sh $session_tools wrk nginx curl"
  "idle-footprint bench/idle-footprint.sh $session_tools chromium node"
  "sha256 bench/sha256-vs-openssl.sh taskset openssl sha256sum"
  "seal bench/update-archive-and-seal.sh taskset python3 zipinfo"
  "staging bench/installer-staging.sh taskset python3 bsdtar"
)
# Everything the chosen benches need is checked before the first one runs, not minutes into the run.
# shellcheck source=bench/lib/pinned.sh
source "$root/bench/lib/pinned.sh"
needed=()
for entry in "${benches[@]}"; do
  read -r name script tools <<<"$entry"
  [ -n "$only" ] && [[ "$only" != *",$name,"* ]] && continue
  read -ra listed <<<"$tools"
  needed+=("${listed[@]}")
done
need_tools "${needed[@]}"
if [[ -z "$only" || "$only" == *",idle-footprint,"* ]] && [ ! -d "$root/tests/browser/node_modules/playwright-core" ]; then
  echo "missing playwright-core: scripts/bootstrap bench installs what the benches need" >&2
  exit 2
fi
failed=()
started=$(date +%s)
echo "bench/run-all.sh on cores $cores (under test, load), $(date -u '+%Y-%m-%d %H:%M UTC'); load average $(cut -d' ' -f1-3 /proc/loadavg)"
for entry in "${benches[@]}"; do
  read -r name script _ <<<"$entry"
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
