#!/usr/bin/env bash
# Idle footprint of the host: VintrelHost with the agent running and the browser page polling,
# measured next to a minimal Qt Widgets tray program (bench/programs/minimal-tray.cpp) in the same run.
#
#   bench/idle-footprint.sh [--seconds N] [--settle N] [--build DIR] [--host PATH] [--minimal PATH]
#                           [--fake-agent PATH] [--secret-probe PATH] [--poller chromium|http] [--details] [--check]
#
#   --seconds N     length of the measuring window (default 60)
#   --settle N      wait after the agent started before measuring (default 10)
#   --build DIR     build tree holding the programs (default: build/default of this checkout)
#   --host, --minimal, --fake-agent, --secret-probe
#                   override single programs (defaults: the bundle's VintrelHost, bench/minimal-tray,
#                   tests/fixtures/fake-agent and tests/fixtures/secret-store-probe in the build tree)
#   --poller        chromium (default): the real page in headless Chromium polls by itself;
#                   http: a loop sends the page's own status request at the page's interval instead
#   --details       also show the host's memory after each step, both programs' Pss and private
#                   memory and their largest resident mappings (where the difference comes from)
#   --check         exit 1 when a target is missed (otherwise the exit status is 0 whenever both
#                   programs could be measured, 2 when they could not)
#
# What it does, all inside a throw-away home folder, on a private D-Bus session with an unlocked test
# keyring and on a private Xvfb display with `trayer` as the system tray:
#   1. stores a device token in the keyring and configures the host to run the fake agent against a
#      control plane that does not answer (nothing leaves the machine);
#   2. starts VintrelHost and minimal-tray, opens minimal-tray's tray menu once (so both have drawn
#      text), opens "Open Browser Control" from the host's tray menu (a stand-in xdg-open catches the
#      redirect page) and loads the page, which then polls /api/status every 5 s by itself;
#   3. starts the agent with the page's own Start request and checks the fake agent runs as the
#      host's child;
#   4. after the settle time, reads utime+stime of both programs from /proc/<pid>/stat at the start and
#      end of the window, and VmHWM (peak resident memory) and VmRSS from /proc/<pid>/status at the end.
# Only the two programs themselves are measured: not the agent, not the browser.
# Targets: the host uses under 1% of one core, and its peak memory stays under 1.5 times the minimal
# program's.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds=60
settle=10
build="$root/build/default"
host="" minimal="" fake_agent="" secret_probe=""
poller=chromium
check=0
details=0
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --settle) settle="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --host) host="$2"; shift 2 ;;
    --minimal) minimal="$2"; shift 2 ;;
    --fake-agent) fake_agent="$2"; shift 2 ;;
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
secret_probe="${secret_probe:-$build/tests/fixtures/secret-store-probe}"
[[ "$seconds" =~ ^[1-9][0-9]*$ && "$settle" =~ ^[0-9]+$ ]] || { echo "--seconds and --settle take whole seconds" >&2; exit 2; }
[[ "$poller" == chromium || "$poller" == http ]] || { echo "--poller is chromium or http" >&2; exit 2; }

fail() { echo "idle-footprint: $*" >&2; exit 2; }
for program in "$host" "$minimal" "$fake_agent" "$secret_probe"; do
  [ -x "$program" ] || fail "missing program: $program (build the default preset)"
done
tools=(Xvfb trayer xdotool dbus-daemon dbus-send gnome-keyring-daemon python3)
[ "$poller" = chromium ] && tools+=(chromium node)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || fail "missing $tool (scripts/bootstrap installs it)"
done
[ "$poller" = http ] || [ -d "$root/tests/browser/node_modules/playwright-core" ] ||
  fail "missing playwright-core (scripts/bootstrap installs it)"

work="$(mktemp -d)"
# After the work folder exists, a failure also shows the end of each program's output (the folder
# goes away at exit).
fail() {
  echo "idle-footprint: $*" >&2
  local log
  for log in "$work"/*.log; do
    [ -s "$log" ] && { echo "--- last lines of $(basename "$log"):"; tail -n 15 "$log"; } >&2
  done
  exit 2
}
chmod 700 "$work"
pids=()
cleanup() {
  # Newest first: the programs before the display and the bus they use.
  local index
  for ((index = ${#pids[@]} - 1; index >= 0; index--)); do
    kill "${pids[index]}" 2>/dev/null || true
    wait "${pids[index]}" 2>/dev/null || true
  done
  # An agent left behind by a host that did not stop it.
  if [ -s "$work/agent-report.json" ]; then
    kill "$(python3 "$work/helper.py" agent-pid "$work/agent-report.json" 2>/dev/null)" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
trap 'echo "idle-footprint: stopped at line $LINENO" >&2; exit 2' ERR

# The measuring and page-driving bits.
cat >"$work/helper.py" <<'PYTHON'
import base64, json, os, re, sys, time, urllib.request

def configure(defaults_file, agent, report):
    # The host's own defaults, with the agent, a silent control plane and no pause conditions.
    memory = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    services = ["ffmpeg.stitch_export.v1", "ffmpeg.transcode.v1", "ffmpeg.caption_burn.v1", "ffmpeg.audio_mix.v1"]
    if memory >= 64 << 30:
        services.append("q9.reference_480p.v1")
    configuration = {
        "controlPlaneURL": "http://127.0.0.1:9", "executablePath": agent, "arguments": ["--report", report],
        "region": "us-east", "maxSlots": 4, "minimumFreeDiskGB": 10, "launchAtLogin": False,
        "pauseOnBattery": False, "pauseOnThermalPressure": False, "enabledServices": services,
        "remotionProjectRoot": "", "maxCacheGB": 40, "maxScratchGB": 60, "scheduleEnabled": False,
        "scheduleStartHour": 22, "scheduleEndHour": 8, "allocatedWorkStorageGB": 100,
        "maxCpuPercentWhenIdle": 70, "maxCpuPercentWhenInUse": 35, "containerInstancesEnabled": False,
    }
    data = base64.b64encode(json.dumps(configuration).encode()).decode()
    os.makedirs(os.path.dirname(defaults_file), mode=0o700, exist_ok=True)
    with open(os.open(defaults_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as out:
        json.dump({"vintrel.agent.configuration.v1": {"data": data}}, out)

def page_url(redirect_page):
    match = re.search(r'url=(http://127\.0\.0\.1:\d+/#token=[^"]+)"', open(redirect_page).read())
    if not match:
        sys.exit("no page address in " + redirect_page)
    print(match.group(1))

def status(url):
    # The page's own poll: GET /api/status with the token header, no cache.
    origin, token = url.split("/#token=")
    request = urllib.request.Request(origin + "/api/status", headers={"X-Vintrel-Local-Token": token, "Cache-Control": "no-store"})
    with urllib.request.urlopen(request, timeout=5) as response:
        return json.load(response)

def poll(url, counter):
    # Every 5 s with the page's jitter (0.85-1.15), backing off like the page after a failure.
    import random
    count, delay = 0, 5.0
    while True:
        try:
            status(url)
            count, delay = count + 1, 5.0
            with open(counter, "w") as out:
                out.write(str(count))
        except Exception:
            delay = min(max(5.0, delay * 2), 60.0)
        time.sleep(delay * (0.85 + random.random() * 0.3))

def start(url):
    # The page's Start button: POST /api/start with an empty JSON body, from the page's origin.
    origin, token = url.split("/#token=")
    request = urllib.request.Request(origin + "/api/start", data=b"{}", method="POST",
                                     headers={"X-Vintrel-Local-Token": token, "Content-Type": "application/json",
                                              "Origin": origin})
    with urllib.request.urlopen(request, timeout=5) as response:
        print(json.load(response).get("message", ""))

def agent_pid(report):
    print(json.load(open(report))["pid"])

def parent_pid(pid):
    with open(f"/proc/{pid}/stat") as stat:
        return int(stat.read().rsplit(")", 1)[1].split()[1])

def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime

def memory_kib(pid):
    values = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            key, _, value = line.partition(":")
            if key in ("VmHWM", "VmRSS"):
                values[key] = int(value.split()[0])
    return values

def stage(label, pid, stages_file):
    # The host's memory at one step of the scenario, for --details.
    memory = memory_kib(int(pid))
    with open(stages_file, "a") as out:
        out.write(f"{label:<34}{memory['VmRSS'] / 1024.0:>10.1f}{memory['VmHWM'] / 1024.0:>10.1f}\n")

def shares_kib(pid):
    # Proportional (Pss) and private memory: what the program costs beyond the library pages it shares.
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        for line in rollup:
            key, _, value = line.partition(":")
            if key in ("Pss", "Private_Clean", "Private_Dirty"):
                values[key] = int(value.split()[0])
    return {"pss": values["Pss"], "private": values["Private_Clean"] + values["Private_Dirty"]}

def mappings(pid, top):
    # Resident memory by mapped file (anonymous memory by kind), largest first.
    sizes, name = {}, None
    with open(f"/proc/{pid}/smaps") as smaps:
        for line in smaps:
            fields = line.split()
            if re.match(r"^[0-9a-f]+-[0-9a-f]+ ", line):
                name = fields[5] if len(fields) > 5 else "[anonymous]"
            elif fields[0] == "Rss:":
                sizes[name] = sizes.get(name, 0) + int(fields[1])
    return [{"mapping": name, "rss_kib": size} for name, size in sorted(sizes.items(), key=lambda item: -item[1])[:top]]

def measure(seconds, host_pid, minimal_pid, agent, result_file):
    # Both programs over the same window; the agent must stay the host's child throughout.
    programs = {"VintrelHost": int(host_pid), "minimal-tray": int(minimal_pid)}
    hz = os.sysconf("SC_CLK_TCK")
    before = {name: cpu_ticks(pid) for name, pid in programs.items()}
    started = time.monotonic()
    time.sleep(float(seconds))
    after = {name: cpu_ticks(pid) for name, pid in programs.items()}
    elapsed = time.monotonic() - started
    if parent_pid(int(agent)) != programs["VintrelHost"]:
        sys.exit("the agent is no longer the host's child")
    result = {"seconds": elapsed}
    for name, pid in programs.items():
        memory = memory_kib(pid)
        result[name] = {"cpu_percent": 100.0 * (after[name] - before[name]) / hz / elapsed,
                        "hwm_mib": memory["VmHWM"] / 1024.0, "rss_mib": memory["VmRSS"] / 1024.0,
                        "shares": shares_kib(pid), "mappings": mappings(pid, 15)}
    with open(result_file, "w") as out:
        json.dump(result, out)

def report(result_file, polls, details, stages_file):
    result = json.load(open(result_file))
    host, minimal = result["VintrelHost"], result["minimal-tray"]
    ratio = host["hwm_mib"] / minimal["hwm_mib"]
    cpu_ok, memory_ok = host["cpu_percent"] < 1.0, ratio < 1.5
    print(f"Idle footprint over {result['seconds']:.1f} s (agent running, page polling: {polls} status requests)")
    print(f"{'program':<14}{'CPU % of one core':>19}{'VmHWM MiB':>12}{'VmRSS MiB':>12}")
    for name in ("VintrelHost", "minimal-tray"):
        row = result[name]
        print(f"{name:<14}{row['cpu_percent']:>19.3f}{row['hwm_mib']:>12.1f}{row['rss_mib']:>12.1f}")
    if details == "1":
        print(f"\nVintrelHost along the run (MiB):\n{'step':<34}{'VmRSS':>10}{'VmHWM':>10}")
        print(open(stages_file).read(), end="")
        print(f"\nat the end (MiB):\n{'program':<14}{'Pss':>10}{'private':>10}")
        for name in ("VintrelHost", "minimal-tray"):
            shares = result[name]["shares"]
            print(f"{name:<14}{shares['pss'] / 1024.0:>10.1f}{shares['private'] / 1024.0:>10.1f}")
        for name in ("VintrelHost", "minimal-tray"):
            print(f"\nlargest resident mappings of {name} (KiB):")
            for row in result[name]["mappings"]:
                print(f"{row['rss_kib']:>9}  {row['mapping']}")
        print()
    print(f"host CPU {host['cpu_percent']:.3f}% (target < 1%): {'pass' if cpu_ok else 'FAIL'}")
    print(f"host peak memory {ratio:.2f} x minimal (target < 1.5 x): {'pass' if memory_ok else 'FAIL'}")
    sys.exit(0 if cpu_ok and memory_ok else 1)

if __name__ == "__main__":
    command, arguments = sys.argv[1], sys.argv[2:]
    {"configure": configure, "page-url": page_url, "poll": poll, "start": start,
     "agent-pid": agent_pid, "stage": stage, "measure": measure, "report": report}[command](*arguments)
PYTHON
helper() { python3 "$work/helper.py" "$@"; }

# Waits up to $1 tenths of a second for the command that follows to succeed.
wait_for() {
  local tries="$1"; shift
  for ((; tries > 0; tries--)); do
    "$@" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# A home of its own, so neither the keyring nor the settings touch the user's.
export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$work/bin"
chmod 700 "$HOME" "$XDG_RUNTIME_DIR"
unset SESSION_MANAGER DBUS_SESSION_BUS_ADDRESS

# The private session bus and its unlocked test keyring. The keyring daemon forks and keeps its output
# open, so its output is never captured; it ends by itself with the bus.
dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$work/bus-address" 2>"$work/dbus.log" &
pids+=($!)
wait_for 100 test -s "$work/bus-address" || fail "the session bus did not start"
export DBUS_SESSION_BUS_ADDRESS="$(head -n 1 "$work/bus-address")"
echo -n test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
# The daemon joins the bus a moment after it forks; storing before that would have the bus start a
# second, locked daemon.
keyring_on_bus() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q "boolean true"
}
wait_for 600 keyring_on_bus || fail "the test keyring never joined the session bus"
stored="$("$secret_probe" store com.vintrel.host provider-device-token "vt_device_idlefootprint$(date +%s)")"
[[ "$stored" == "0 "* ]] || fail "could not store the device token in the test keyring ($stored)"

# The private display with a system tray.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
wait_for 100 test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$work/display")"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
trayer --edge top --align right --widthtype request --height 32 --SetDockType true >"$work/trayer.log" 2>&1 &
pids+=($!)
wait_for 100 xdotool search --class trayer >/dev/null || fail "trayer did not start"
sleep 0.5  # the panel window comes before the tray selection

# The host, configured for the fake agent, with a stand-in browser opener that records what it is given.
helper configure "$XDG_CONFIG_HOME/vintrel-host/defaults.json" "$fake_agent" "$work/agent-report.json"
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s/opened"\n' "$work" >"$work/bin/xdg-open"
chmod 755 "$work/bin/xdg-open"
PATH="$work/bin:$PATH" "$host" >"$work/host.log" 2>&1 &
host_pid=$!
pids+=($host_pid)
"$minimal" >"$work/minimal.log" 2>&1 &
minimal_pid=$!
pids+=($minimal_pid)

# A program's tray icon (its only window until a menu opens): prints the icon's centre as "x y".
tray_icon_centre() {
  local window X Y WIDTH HEIGHT SCREEN
  window="$(xdotool search --onlyvisible --pid "$1" | head -n 1)"
  [ -n "$window" ] || return 1
  eval "$(xdotool getwindowgeometry --shell "$window")"
  echo "$((X + WIDTH / 2)) $((Y + HEIGHT / 2))"
}
wait_for 150 tray_icon_centre "$host_pid" >/dev/null || fail "the host showed no tray icon"
wait_for 150 tray_icon_centre "$minimal_pid" >/dev/null || fail "minimal-tray showed no tray icon"
read -r icon_x icon_y < <(tray_icon_centre "$host_pid")
read -r minimal_x minimal_y < <(tray_icon_centre "$minimal_pid")
sleep 1  # let the host finish starting its control server
helper stage "started, tray icon shown" "$host_pid" "$work/stages"

# The host's menu is opened below; the yardstick's menu is opened and closed once too, so both have
# drawn a menu with text (fonts loaded) before they are compared.
xdotool mousemove "$minimal_x" "$minimal_y" click 3
sleep 0.7
xdotool key Escape
sleep 0.2

# "Open Browser Control" from the tray menu. The menu ends with four rows that are always enabled:
# Open Browser Control, Open Native Panel, Host Settings..., Quit Vintrel; so four steps up from the
# bottom find it whatever the state rows above show.
for attempt in 1 2 3; do
  xdotool mousemove "$icon_x" "$icon_y" click 3
  sleep 0.7
  xdotool mousemove 10 790  # off the menu, so no row stays highlighted under the pointer
  sleep 0.2
  xdotool key Up Up Up Up Return
  wait_for 30 test -s "$work/opened" && break
  xdotool key Escape
done
[ -s "$work/opened" ] || fail "\"Open Browser Control\" opened nothing"
redirect="$(head -n 1 "$work/opened")"
redirect="${redirect#file://}"
url="$(helper page-url "$redirect")"
helper stage "tray menu used, page address given" "$host_pid" "$work/stages"

# The page, polling by itself.
if [ "$poller" = chromium ]; then
  node "$root/bench/idle-footprint-page.mjs" "$url" "$work/polls" "$work/chromium" "$(command -v chromium)" \
    >"$work/page.log" 2>&1 &
  pids+=($!)
  # The page presses its own Start button once it has connected.
  wait_for 300 grep -qx started "$work/page.log" || fail "the page in Chromium did not connect and start the host"
else
  # Started directly, not through the helper function, so that the pid below is the poller's own.
  python3 "$work/helper.py" poll "$url" "$work/polls" &
  pids+=($!)
  wait_for 100 test -s "$work/polls" || fail "the control server did not answer the status request"
  helper start "$url" >/dev/null || fail "the control server refused the start request"
fi
# The status requests since the window opened, to show the page kept polling through it.
polls() { local count; count="$(cat "$work/polls")"; echo $((count - first_polls)); }

# The agent runs as the host's child.
wait_for 100 test -s "$work/agent-report.json" || fail "the agent did not start"
agent_pid="$(helper agent-pid "$work/agent-report.json")"
[ "$(ps -o ppid= -p "$agent_pid" | tr -d ' ')" = "$host_pid" ] || fail "the agent is not the host's child"

helper stage "agent started, page polling" "$host_pid" "$work/stages"
echo "Host $host_pid, agent $agent_pid, minimal-tray $minimal_pid; settling ${settle} s, then measuring ${seconds} s." >&2
sleep "$settle"
first_polls="$(cat "$work/polls")"
helper measure "$seconds" "$host_pid" "$minimal_pid" "$agent_pid" "$work/result.json" || fail "measuring failed"
status=0
helper stage "end of the window" "$host_pid" "$work/stages"
helper report "$work/result.json" "$(polls)" "$details" "$work/stages" || status=$?
[ "$check" = 1 ] && exit "$status"
exit 0
