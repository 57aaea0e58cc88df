# The real VintrelHost for a benchmark, sourced by the bench scripts (bash, after `set -euo pipefail`
# and with $root set to the checkout):
#   session_begin SECRET_PROBE        a throw-away home, a private session bus with an unlocked test
#                                     keyring holding a device token, a private Xvfb display with trayer
#                                     as the system tray; sets $work, $bus_pid, $keyring_pid
#   host_launch HOST AGENT ARGS_JSON  the host configured for AGENT, its tray icon shown; sets $host_pid
#   host_open_page                    "Open Browser Control" from the tray menu (a stand-in xdg-open
#                                     catches the private redirect page); sets $url, the page address
#   host_configure AGENT ARGS_JSON    what the next start from the page runs
#   track PID                         ended (newest first) when the script exits
# Nothing leaves the machine: the control plane address does not answer. The host, its bus and its
# keyring run on the core under test of BENCH_CORES (default 6,7), the rest on the load core.

host_control() { python3 "$root/bench/lib/host_control.py" "$@"; }
# shellcheck source=bench/lib/pinned.sh
source "$root/bench/lib/pinned.sh"
pin_cores "${BENCH_CORES:-6,7}"

# Waits up to $1 tenths of a second for the command that follows to succeed.
wait_for() {
  local tries="$1"; shift
  for ((; tries > 0; tries--)); do
    "$@" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

fail() {
  echo "${bench_name:-bench}: $*" >&2
  local log
  for log in "${work:-/nonexistent}"/*.log; do
    [ -s "$log" ] && { echo "--- last lines of $(basename "$log"):"; tail -n 15 "$log"; } >&2
  done
  exit 2
}

pids=()
track() { pids+=("$1"); }

# The host's children by process id (the agent), so none outlives the run.
host_children() { [ -n "${host_pid:-}" ] && ps -o pid= --ppid "$host_pid" 2>/dev/null | tr -d ' ' || true; }

session_cleanup() {
  local index child
  for child in $(host_children); do kill "$child" 2>/dev/null || true; done
  for ((index = ${#pids[@]} - 1; index >= 0; index--)); do
    kill "${pids[index]}" 2>/dev/null || true
    wait "${pids[index]}" 2>/dev/null || true
  done
  [ -n "${work:-}" ] && rm -rf "$work"
  return 0
}

session_begin() {
  local secret_probe="$1" tool
  need_tools Xvfb trayer xdotool dbus-daemon dbus-send gnome-keyring-daemon python3 taskset
  [ -x "$secret_probe" ] || fail "missing program: $secret_probe (build the default preset)"
  work="$(mktemp -d)"
  chmod 700 "$work"
  trap session_cleanup EXIT
  trap 'exit 130' INT TERM
  trap 'echo "${bench_name:-bench}: stopped at line $LINENO" >&2; exit 2' ERR

  # A home of its own, so neither the keyring nor the settings touch the user's.
  export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$work/bin"
  chmod 700 "$HOME" "$XDG_RUNTIME_DIR"
  unset SESSION_MANAGER DBUS_SESSION_BUS_ADDRESS

  # The private session bus and its unlocked test keyring. The keyring daemon forks and keeps its
  # output open, so its output is never captured; it ends by itself with the bus.
  taskset -c "$core_under" dbus-daemon --session --nofork --nopidfile --print-address=3 3>"$work/bus-address" 2>"$work/dbus.log" &
  bus_pid=$!
  track "$bus_pid"
  wait_for 100 test -s "$work/bus-address" || fail "the session bus did not start"
  export DBUS_SESSION_BUS_ADDRESS="$(head -n 1 "$work/bus-address")"
  echo -n test | under gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1 || true
  # The daemon joins the bus a moment after it forks; storing before that would have the bus start
  # a second, locked daemon.
  wait_for 600 keyring_on_bus || fail "the test keyring never joined the session bus"
  keyring_pid="$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets | awk '/uint32/ {print $2}')"
  local stored
  stored="$("$secret_probe" store com.vintrel.host provider-device-token "vt_device_bench$(date +%s)")"
  [[ "$stored" == "0 "* ]] || fail "could not store the device token in the test keyring ($stored)"

  # The private display with a system tray.
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  track $!
  wait_for 100 test -s "$work/display" || fail "Xvfb did not start"
  export DISPLAY=":$(head -n 1 "$work/display")"
  unset WAYLAND_DISPLAY
  export QT_QPA_PLATFORM=xcb
  trayer --edge top --align right --widthtype request --height 32 --SetDockType true >"$work/trayer.log" 2>&1 &
  track $!
  wait_for 100 xdotool search --class trayer >/dev/null || fail "trayer did not start"
  sleep 0.5  # the panel window comes before the tray selection
}

keyring_on_bus() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q "boolean true"
}

host_configure() { host_control configure "$XDG_CONFIG_HOME/vintrel-host/defaults.json" "$1" "$2"; }

# A program's tray icon (its only window until a menu opens): prints the icon's centre as "x y".
tray_icon_centre() {
  local window X Y WIDTH HEIGHT SCREEN
  window="$(xdotool search --onlyvisible --pid "$1" | head -n 1)"
  [ -n "$window" ] || return 1
  eval "$(xdotool getwindowgeometry --shell "$window")"
  echo "$((X + WIDTH / 2)) $((Y + HEIGHT / 2))"
}

host_launch() {
  local host="$1"
  [ -x "$host" ] || fail "missing program: $host (build the default preset)"
  host_configure "$2" "$3"
  printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s/opened"\n' "$work" >"$work/bin/xdg-open"
  chmod 755 "$work/bin/xdg-open"
  PATH="$work/bin:$PATH" taskset -c "$core_under" "$host" >"$work/host.log" 2>&1 &
  host_pid=$!
  track "$host_pid"
  wait_for 150 tray_icon_centre "$host_pid" >/dev/null || fail "the host showed no tray icon"
  sleep 1  # let the host finish starting its control server
}

host_open_page() {
  local icon_x icon_y attempt redirect
  read -r icon_x icon_y < <(tray_icon_centre "$host_pid")
  # The menu ends with four rows that are always enabled: Open Browser Control, Open Native Panel,
  # Host Settings..., Quit Vintrel; so four steps up from the bottom find it whatever the state rows
  # above show.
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
  url="$(host_control page-url "${redirect#file://}")"
}
