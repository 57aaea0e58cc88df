#!/usr/bin/env bash
# Whole programs on both sides, in one run, on the same files, from a warm page cache, the two sides
# taking turns, --runs each (default 3), both on the core under test (--cores UNDER,LOAD, default 6,7;
# this script on LOAD):
#  1. the update ZIP pre-check of an archive at the pre-check's entry limit (bench/preflight-zip):
#     19,799 files in 198 folders, 20,000 entries with the folders their names imply, next to
#     `zipinfo -1` listing it; target: the pre-check's median at most zipinfo -1's.
#  2. `vintrel-codesign --verify --deep` of sealed 256 MiB bundles of 64 big files and of 1,000,
#     10,000 and 50,000 files, next to bench/sha256-tree: SHA-256 of the same files in one process
#     with OpenSSL's EVP (the processor's SHA instructions), what a verifier that only hashes costs;
#     target: each median at most 1.5 times the floor's. The time to seal each bundle is shown beside it.
# Prints min / median / max and the ratio of the medians.
#   bench/update-archive-and-seal.sh [--build DIR] [--cores 6,7] [--runs 3] [--check]
# --check exits 1 when a target is missed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/default"
check=0
cores="${BENCH_CORES:-6,7}"
runs=3
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --cores) cores="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --check) check=1; shift ;;
    *) echo "usage: bench/update-archive-and-seal.sh [--build DIR] [--cores UNDER,LOAD] [--runs N] [--check]" >&2; exit 2 ;;
  esac
done
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "--runs takes a whole number" >&2; exit 2; }
# shellcheck source=bench/lib/pinned.sh
source "$root/bench/lib/pinned.sh"
pin_cores "$cores"
preflight="$build/bench/preflight-zip"
tool="$build/tests/codesign/vintrel-codesign"
hasher="$build/bench/sha256-tree"
signing="$build/tests/signing"
for needed in "$preflight" "$tool" "$hasher" "$signing/developer.pem"; do
  [[ -e "$needed" ]] || { echo "build the benchmarks and tests first: $needed is missing" >&2; exit 2; }
done
need_tools zipinfo python3

folder="$(mktemp -d)"
trap 'rm -rf "$folder"' EXIT

timed_ms() {  # name command...: one run on the core under test, appended as "name milliseconds"
  local name="$1" start
  shift
  start=$(date +%s%N)
  under "$@" >/dev/null
  echo "$name $(( ($(date +%s%N) - start) / 1000000 ))" >>"$folder/results"
}

# 1. An archive at the entry limit: the pre-check counts every folder a name implies as an entry.
python3 - "$folder/members.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED) as z:
    for i in range(19799):
        z.writestr(f"VintrelHost.app/Contents/Resources/r{i // 100}/file{i}.txt", f"{i}\n")
PY
cat "$folder/members.zip" > /dev/null
for ((run = 0; run < runs; run++)); do
  timed_ms pre-check "$preflight" "$folder/members.zip"
  timed_ms zipinfo zipinfo -1 "$folder/members.zip"
done

# 2. Bundles of 256 MiB: 64 files of 4 MiB, then 1,000, 10,000 and 50,000 files in folders of 100.
for files in 64 1000 10000 50000; do
  bundle="$folder/b$files/VintrelHost.app"
  mkdir -p "$bundle/Contents/MacOS"
  python3 - "$bundle/Contents/Resources" "$files" <<'PY'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
size = 256 * 1024 * 1024 // count
for i in range(count):
    sub = os.path.join(folder, f"r{i // 100}")
    os.makedirs(sub, exist_ok=True)
    with open(os.path.join(sub, f"f{i}"), "wb") as f:
        f.write(os.urandom(size))
PY
  cp "$tool" "$bundle/Contents/MacOS/VintrelHost"
  start=$(date +%s%N)
  under "$tool" sign --identifier com.vintrel.host --certificate "$signing/developer.pem" --key "$signing/developer.key" \
    --runtime "$bundle" > /dev/null
  echo "seal-$files $(( ($(date +%s%N) - start) / 1000000 ))" >>"$folder/results"
  find "$bundle" -type f -exec cat {} + > /dev/null
  for ((run = 0; run < runs; run++)); do
    timed_ms "verify-$files" "$tool" --verify --deep --strict --verbose=4 "$bundle"
    timed_ms "floor-$files" "$hasher" "$bundle"
  done
  rm -rf "$folder/b$files"
done

echo "cores: programs under test and floors on $core_under, this script on $core_load; $runs runs each"
python3 - "$folder/results" "$check" "$root/bench/lib" <<'PYTHON'
import collections, statistics, sys
sys.path.insert(0, sys.argv[3])
from host_control import verdict
from pinned import record
times = collections.defaultdict(list)
for line in open(sys.argv[1]):
    name, ms = line.split()
    times[name].append(float(ms))
missed = []
rows = [("pre-check of 20,000 entries", "pre-check", "zipinfo", 1.0, None)]
for files in (64, 1000, 10000, 50000):
    rows.append((f"--verify --deep, 256 MiB in {files:,} files", f"verify-{files}", f"floor-{files}", 1.5,
                 f"seal-{files}"))
for label, ours, floor, target, seal in rows:
    ratio = statistics.median(times[ours]) / max(statistics.median(times[floor]), 1.0)
    floor_name = "zipinfo -1" if floor == "zipinfo" else "sha256-tree"
    if seal:
        print(f"sealing the bundle of {label.rsplit(' in ', 1)[1]}: {times[seal][0]:.0f} ms")
    record("update-archive-and-seal", label, "ms", times[ours], floor_name, times[floor],
           f"<= {target} x {floor_name}", ratio <= target, digits=0)
    if ratio > target:
        missed.append(label)
verdict(missed, "pre-check <= zipinfo -1, every --verify --deep <= 1.5 x sha256-tree", sys.argv[2] == "1")
PYTHON
