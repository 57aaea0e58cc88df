#!/usr/bin/env bash
# Runs a command next to the real VintrelHost (private bus and test keyring, Xvfb with trayer as the
# tray, the page address read from the private redirect page that "Open Browser Control" opens):
#   bench/with-real-host.sh [--build DIR] [--cores UNDER,LOAD] -- COMMAND [ARGUMENTS...]
# The host, its bus and keyring run on core UNDER, the rest (the command too) on core LOAD
# (default: $BENCH_CORES, else 6,7).
# The command finds VINTREL_HOST_URL (the page address with its token), VINTREL_HOST_PID,
# VINTREL_BUS_PID, VINTREL_KEYRING_PID and VINTREL_HOST_DEFAULTS (the settings file the next start
# from the page reads); the host is configured for the test suites' fake agent, not started.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/default"
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --cores) export BENCH_CORES="$2"; shift 2 ;;
    --) shift; break ;;
    *) echo "usage: bench/with-real-host.sh [--build DIR] [--cores UNDER,LOAD] -- COMMAND [ARGUMENTS...]" >&2; exit 2 ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: bench/with-real-host.sh [--build DIR] [--cores UNDER,LOAD] -- COMMAND [ARGUMENTS...]" >&2; exit 2; }
bench_name=with-real-host
# shellcheck source=bench/lib/real-host-session.sh
source "$root/bench/lib/real-host-session.sh"
session_begin "$build/tests/fixtures/secret-store-probe"
host_launch "$build/VintrelHost.app/Contents/MacOS/VintrelHost" "$build/tests/fixtures/fake-agent" \
  "[\"--report\", \"$work/agent-report.json\"]"
host_open_page
status=0
VINTREL_HOST_URL="$url" VINTREL_HOST_PID="$host_pid" VINTREL_BUS_PID="$bus_pid" VINTREL_KEYRING_PID="$keyring_pid" \
  VINTREL_HOST_DEFAULTS="$XDG_CONFIG_HOME/vintrel-host/defaults.json" "$@" || status=$?
exit "$status"
