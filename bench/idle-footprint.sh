#!/usr/bin/env bash
# Idle footprint of the host: VintrelHost with the agent running and the browser page polling,
# measured next to a minimal Qt Widgets tray program (bench/programs/minimal-tray.cpp) in the same run,
# for three agents: a silent one (the test suites' fake agent), and bench/chatty-agent writing 1 and 10
# lines/s. The host's CPU is counted together with the keyring daemon's and the session bus's (the
# "host side"): the host's requests keep them busy.
#
#   bench/idle-footprint.sh [--cores 6,7] [--seconds N] [--settle N] [--runs N] [--build DIR] [--host PATH]
#                           [--minimal PATH] [--fake-agent PATH] [--chatty-agent PATH] [--secret-probe PATH]
#                           [--poller chromium|http] [--details] [--check]
#
#   --cores U,L     the host, its keyring and bus, and minimal-tray on core U; the browser, the X server,
#                   the tray, the talking agent and this script on core L (default 6,7)
#   --seconds N     length of each measuring window (default 30)
#   --settle N      wait after an agent started before measuring (default 5)
#   --runs N        windows per agent (default 3); the agents take turns, the order rotating
#   --build DIR     build tree holding the programs (default: build/default of this checkout)
#   --host, --minimal, --fake-agent, --chatty-agent, --secret-probe
#                   override single programs (defaults: the bundle's VintrelHost, bench/minimal-tray,
#                   tests/fixtures/fake-agent, bench/chatty-agent and tests/fixtures/secret-store-probe
#                   in the build tree)
#   --poller        chromium (default): the real page in headless Chromium polls by itself;
#                   http: a loop sends the page's own status request at the page's interval instead
#   --details       also show the host's memory after each step, both programs' Pss and private
#                   memory and their largest resident mappings (where the difference comes from)
#   --check         exit 1 when a target is missed (otherwise the exit status is 0 whenever both
#                   programs could be measured, 2 when they could not)
#
# What it does, all inside a throw-away home folder, on a private D-Bus session with an unlocked test
# keyring and on a private Xvfb display with `trayer` as the system tray (bench/lib/real-host-session.sh):
#   1. stores a device token in the keyring and configures the host to run the fake agent against a
#      control plane that does not answer (nothing leaves the machine);
#   2. starts VintrelHost and minimal-tray, opens minimal-tray's tray menu once (so both have drawn
#      text), opens "Open Browser Control" from the host's tray menu (a stand-in xdg-open catches the
#      redirect page) and loads the page, which then polls /api/status every 5 s by itself;
#   3. starts the agent with the page's own Start request and checks the fake agent runs as the
#      host's child; later agents are swapped in by the page's Stop and Start requests;
#   4. after the settle time, reads utime+stime of the host, the keyring daemon, the bus and
#      minimal-tray from /proc/<pid>/stat at the start and end of each window, and at its end the
#      dirty private memory (Private_Dirty of /proc/<pid>/smaps_rollup: pages the program wrote that
#      no other process maps), all private memory (Private_Clean + Private_Dirty) and, for reference,
#      the peak resident memory (VmHWM) of the host and minimal-tray.
# Neither the agent nor the browser is measured.
# Targets: the host side uses at most 1% of one core with the silent agent and at most 0.5% with the
# agent writing 10 lines/s (median window), and the host's dirty private memory is at most 1.5 times
# the minimal program's (median window). All private memory has no target: clean library pages count
# as private only while no other process maps them, so it moves with what else runs on the machine.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds=30
settle=5
runs=3
build="$root/build/default"
host="" minimal="" fake_agent="" chatty_agent="" secret_probe=""
poller=chromium
check=0
details=0
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --settle) settle="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --cores) export BENCH_CORES="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --host) host="$2"; shift 2 ;;
    --minimal) minimal="$2"; shift 2 ;;
    --fake-agent) fake_agent="$2"; shift 2 ;;
    --chatty-agent) chatty_agent="$2"; shift 2 ;;
    --secret-probe) secret_probe="$2"; shift 2 ;;
    --poller) poller="$2"; shift 2 ;;
    --check) check=1; shift ;;
    --details) details=1; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
done
host="${host:-$build/VintrelHost.app/Contents/MacOS/VintrelHost}"
minimal="${minimal:-$build/bench/minimal-tray}"
fake_agent="${fake_agent:-$build/tests/fixtures/fake-agent}"
chatty_agent="${chatty_agent:-$build/bench/chatty-agent}"
secret_probe="${secret_probe:-$build/tests/fixtures/secret-store-probe}"
[[ "$seconds" =~ ^[1-9][0-9]*$ && "$settle" =~ ^[0-9]+$ && "$runs" =~ ^[1-9][0-9]*$ ]] ||
  { echo "--seconds, --settle and --runs take whole numbers" >&2; exit 2; }
[[ "$poller" == chromium || "$poller" == http ]] || { echo "--poller is chromium or http" >&2; exit 2; }

bench_name=idle-footprint
# shellcheck source=bench/lib/real-host-session.sh
source "$root/bench/lib/real-host-session.sh"
for program in "$host" "$minimal" "$fake_agent" "$chatty_agent" "$secret_probe"; do
  [ -x "$program" ] || fail "missing program: $program (build the default preset)"
done
if [ "$poller" = chromium ]; then
  need_tools chromium node
fi
[ "$poller" = http ] || [ -d "$root/tests/browser/node_modules/playwright-core" ] ||
  fail "missing playwright-core (scripts/bootstrap bench installs it)"

measuring() { python3 "$root/bench/lib/idle_footprint.py" "$@"; }

session_begin "$secret_probe"
host_launch "$host" "$fake_agent" "[\"--report\", \"$work/agent-report.json\"]"
taskset -c "$core_under" "$minimal" >"$work/minimal.log" 2>&1 &
minimal_pid=$!
track "$minimal_pid"
wait_for 150 tray_icon_centre "$minimal_pid" >/dev/null || fail "minimal-tray showed no tray icon"
read -r minimal_x minimal_y < <(tray_icon_centre "$minimal_pid")
measuring stage "started, tray icon shown" "$host_pid" "$work/stages"

# The host's menu is opened below; the yardstick's menu is opened and closed once too, so both have
# drawn a menu with text (fonts loaded) before they are compared.
xdotool mousemove "$minimal_x" "$minimal_y" click 3
sleep 0.7
xdotool key Escape
sleep 0.2

host_open_page
measuring stage "tray menu used, page address given" "$host_pid" "$work/stages"

# The page, polling by itself.
if [ "$poller" = chromium ]; then
  node "$root/bench/idle-footprint-page.mjs" "$url" "$work/polls" "$work/chromium" "$(command -v chromium)" \
    >"$work/page.log" 2>&1 &
  track $!
  # The page presses its own Start button once it has connected.
  wait_for 300 grep -qx started "$work/page.log" || fail "the page in Chromium did not connect and start the host"
else
  # Started directly, not through a function, so that the pid tracked is the poller's own.
  python3 "$root/bench/lib/host_control.py" poll "$url" "$work/polls" &
  track $!
  wait_for 100 test -s "$work/polls" || fail "the control server did not answer the status request"
  host_control press "$url" start >/dev/null || fail "the control server refused the start request"
fi

# The agent runs as the host's child.
wait_for 100 test -s "$work/agent-report.json" || fail "the agent did not start"
agent_pid="$(host_control agent-pid "$work/agent-report.json")"
[ "$(ps -o ppid= -p "$agent_pid" | tr -d ' ')" = "$host_pid" ] || fail "the agent is not the host's child"
measuring stage "agent started, page polling" "$host_pid" "$work/stages"
current=silent

# Swaps the running agent for another through the page's Stop and Start requests.
switch_agent() {  # mode
  [ "$1" = "$current" ] && return 0
  host_control press "$url" stop >/dev/null || fail "the host refused to stop the agent"
  host_control wait-state "$url" stopped,failed || fail "the agent did not stop"
  case "$1" in
    silent) host_configure "$fake_agent" "[\"--report\", \"$work/agent-report.json\"]" ;;
    "1 line/s") host_configure "$chatty_agent" "[\"--core\", \"$core_load\", \"1\"]" ;;
    "10 lines/s") host_configure "$chatty_agent" "[\"--core\", \"$core_load\", \"10\"]" ;;
  esac
  host_control press "$url" start >/dev/null || fail "the host refused to start the agent"
  host_control wait-state "$url" online || fail "the agent did not come online"
  agent_pid="$(host_children | head -n 1)"
  [ -n "$agent_pid" ] || fail "the agent is not the host's child"
  current="$1"
}

modes=(silent "1 line/s" "10 lines/s")
programs="{\"VintrelHost\": $host_pid, \"keyring\": $keyring_pid, \"bus\": $bus_pid, \"minimal-tray\": $minimal_pid}"
echo "Host $host_pid, keyring $keyring_pid, bus $bus_pid, minimal-tray $minimal_pid on core $core_under;" \
  "the page, the X server, the agent and this script on core $core_load;" \
  "$runs runs of ${seconds} s per agent after ${settle} s each." >&2
first_polls="$(cat "$work/polls")"
for ((run = 0; run < runs; run++)); do
  for ((turn = 0; turn < ${#modes[@]}; turn++)); do
    mode="${modes[(run + turn) % ${#modes[@]}]}"
    switch_agent "$mode"
    sleep "$settle"
    measuring measure "$seconds" "$mode" "$programs" "$agent_pid" "$work/results" || fail "measuring failed"
  done
done
measuring stage "end of the windows" "$host_pid" "$work/stages"
status=0
measuring report "$work/results" "$(( $(cat "$work/polls") - first_polls ))" "$details" "$work/stages" || status=$?
[ "$check" = 1 ] && exit "$status"
exit 0
