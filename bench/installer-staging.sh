#!/usr/bin/env bash
# Staging a release with the real installer next to the raw work it cannot avoid, both in one process
# on the core under test (bench/programs/installer-staging.cpp says what each side does), repeated:
#   bench/installer-staging.sh [--build DIR] [--cores 6,7] [--runs 3] [--mib 256]
# No target: the ratio of the medians is reported beside the split of staging's time.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/default"
cores="${BENCH_CORES:-6,7}"
runs=3
mib=256
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --cores) cores="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --mib) mib="$2"; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
done
[[ "$runs" =~ ^[1-9][0-9]*$ && "$mib" =~ ^[1-9][0-9]*$ ]] || { echo "--runs and --mib take whole numbers" >&2; exit 2; }
program="$build/bench/installer-staging"
[ -x "$program" ] || { echo "missing program: $program (build the bench preset)" >&2; exit 2; }
# shellcheck source=bench/lib/pinned.sh
source "$root/bench/lib/pinned.sh"
need_tools bsdtar
pin_cores "$cores"
output="$(mktemp)"
trap 'rm -f "$output"' EXIT
echo "cores: the installer and the raw work on $core_under (its helper programs too), nothing else on $core_load;" \
  "folder $(df --output=fstype "${TMPDIR:-/tmp}" | tail -n 1) (${TMPDIR:-/tmp})"
under "$program" --runs "$runs" "$mib" | tee "$output" | grep -v '^seconds '
python3 - "$output" "$mib" "$root/bench/lib" <<'PYTHON'
import sys
sys.path.insert(0, sys.argv[3])
from pinned import record
seconds = {}
for line in open(sys.argv[1]):
    if line.startswith("seconds "):
        _, name, *values = line.split()
        seconds[name] = [float(value) for value in values]
record("installer-staging", f"staging a {sys.argv[2]} MiB release", "s", seconds["stage"], "raw work", seconds["raw"],
       digits=3)
PYTHON
