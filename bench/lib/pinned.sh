# Pinning for the bash bench scripts (sourced; see bench/lib/pinned.py for the convention):
#   need_tools COMMAND...   exits 2 naming the missing ones and scripts/bootstrap bench
#   pin_cores UNDER,LOAD    sets $core_under and $core_load, exports BENCH_CORES and moves this
#                           shell (and so everything it starts) onto the load core
#   under COMMAND...        runs COMMAND on the core under test
# Exits 2 naming every command of the list that is missing and the set-up command that installs them.
need_tools() {
  local missing=() tool
  for tool in "$@"; do command -v "$tool" >/dev/null 2>&1 || missing+=("$tool"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "missing ${missing[*]}: scripts/bootstrap bench installs what the benches need" >&2
  exit 2
}

bench_record() { python3 "$root/bench/lib/pinned.py" record "$1"; }

pin_cores() {
  [[ "$1" =~ ^[0-9]+(,[0-9]+)?$ ]] || { echo "--cores takes UNDER,LOAD (two core numbers), not '$1'" >&2; exit 2; }
  core_under="${1%%,*}"
  core_load="${1##*,}"
  export BENCH_CORES="$core_under,$core_load"
  taskset -pc "$core_load" $$ >/dev/null
}

# (a command sent to the background must call taskset itself: $! of a backgrounded function is a
# subshell's pid, not the program's)
under() { taskset -c "$core_under" "$@"; }
