#!/usr/bin/env bash
# In one run, on the same files, each side five times from a warm page cache, the two sides taking turns:
#  1. the update ZIP pre-check of a 20,000-member archive (in-process, bench/UpdateArchivePreflightBench)
#     next to `zipinfo -1` listing it; target: the pre-check's median at most zipinfo -1's.
#  2. `vintrel-codesign --verify --deep` of a sealed 256 MiB bundle next to sha256sum over its
#     files; target: the median at most 1.5 times sha256sum's.
# Prints min / median / max and the ratio of the medians.
#   bench/update-archive-and-seal.sh [--build DIR] [--check]     (default: build/default)
# --check exits 1 when a target is missed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/default"
check=0
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --check) check=1; shift ;;
    *) echo "usage: bench/update-archive-and-seal.sh [--build DIR] [--check]" >&2; exit 2 ;;
  esac
done
benchmarks="$build/bench/vintrel_benchmarks"
tool="$build/tests/codesign/vintrel-codesign"
signing="$build/tests/signing"
for needed in "$benchmarks" "$tool" "$signing/developer.pem"; do
  [[ -e "$needed" ]] || { echo "build the benchmarks and tests first: $needed is missing" >&2; exit 2; }
done

folder="$(mktemp -d)"
trap 'rm -rf "$folder"' EXIT

timed_ms() {  # name command...: one run, appended to the results as "name milliseconds"
  local name="$1" start
  shift
  start=$(date +%s%N)
  "$@" >/dev/null
  echo "$name $(( ($(date +%s%N) - start) / 1000000 ))" >>"$folder/results"
}

# 1. A 20,000-member archive.
python3 - "$folder/members.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED) as z:
    for i in range(20000):
        z.writestr(f"VintrelHost.app/Contents/Resources/r{i // 100}/file{i}.txt", f"{i}\n")
PY
cat "$folder/members.zip" > /dev/null
for _ in 1 2 3 4 5; do timed_ms zipinfo zipinfo -1 "$folder/members.zip"; done
VINTREL_BENCH_PREFLIGHT_ZIP="$folder/members.zip" "$benchmarks" --benchmark_filter='^BM_PreflightZIP$' \
  --benchmark_repetitions=5 --benchmark_format=json > "$folder/bench.json"
python3 -c '
import json, sys
for run in json.load(open(sys.argv[1]))["benchmarks"]:
    if run.get("run_type") == "iteration":
        print("pre-check", run["real_time"])' "$folder/bench.json" >>"$folder/results"

# 2. A 256 MiB bundle of 64 files, sealed with the tests' keys.
bundle="$folder/VintrelHost.app"
mkdir -p "$bundle/Contents/MacOS" "$bundle/Contents/Resources"
for i in $(seq 1 64); do head -c $((4 * 1024 * 1024)) /dev/urandom > "$bundle/Contents/Resources/blob$i"; done
cp "$tool" "$bundle/Contents/MacOS/VintrelHost"
"$tool" sign --identifier com.vintrel.host --certificate "$signing/developer.pem" --key "$signing/developer.key" \
  --runtime "$bundle" > /dev/null
find "$bundle" -type f -exec cat {} + > /dev/null
for _ in 1 2 3 4 5; do
  timed_ms verify "$tool" --verify --deep --strict --verbose=4 "$bundle"
  timed_ms sha256sum bash -c 'find "$1" -type f -print0 | xargs -0 sha256sum' _ "$bundle"
done

python3 - "$folder/results" "$check" "$root/bench/lib" <<'PYTHON'
import collections, statistics, sys
sys.path.insert(0, sys.argv[3])
from host_control import spread_text, verdict
times = collections.defaultdict(list)
for line in open(sys.argv[1]):
    name, ms = line.split()
    times[name].append(float(ms))
missed = []
for label, ours, floor, target in (("pre-check of 20,000 members", "pre-check", "zipinfo", 1.0),
                                   ("--verify --deep of 256 MiB", "verify", "sha256sum", 1.5)):
    ratio = statistics.median(times[ours]) / max(statistics.median(times[floor]), 1.0)
    print(f"{label}: {spread_text(times[ours], 1)} ms; {floor}: {spread_text(times[floor], 1)} ms "
          f"(min / median / max); {ratio:.2f} x (target <= {target} x)")
    if ratio > target:
        missed.append(label)
verdict(missed, "pre-check <= zipinfo -1, --verify --deep <= 1.5 x sha256sum", sys.argv[2] == "1")
PYTHON
