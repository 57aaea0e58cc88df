#!/usr/bin/env bash
# SHA-256 of a 512 MiB file by the update code (bench/sha256-file: SignedUpdateChecker::sha256Hex,
# OpenSSL's EVP with 1 MiB reads) next to its floor, `openssl dgst -sha256` of the same file, and
# Debian's `sha256sum` for reference (coreutils does not use the processor's SHA instructions).
# Whole-program wall time from a warm page cache; the three take turns on the core under test
# (--cores UNDER,LOAD, default 6,7; this script on LOAD), the order rotating each run.
# The digests must agree, or the script fails whatever the times.
#   bench/sha256-vs-openssl.sh [--build DIR] [--cores 6,7] [--runs 3] [--mib 512] [--check]
# Target (--check exits 1 when missed): the median time is at most 1.05 x openssl dgst's.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/default"
runs=3
mib=512
check=0
cores="${BENCH_CORES:-6,7}"
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    --cores) cores="$2"; shift 2 ;;
    --mib) mib="$2"; shift 2 ;;
    --check) check=1; shift ;;
    -h|--help) sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown argument: $1 (see --help)" >&2; exit 2 ;;
  esac
done
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "--runs takes a whole number" >&2; exit 2; }
# shellcheck source=bench/lib/pinned.sh
source "$root/bench/lib/pinned.sh"
pin_cores "$cores"
ours="$build/bench/sha256-file"
[[ -x "$ours" ]] || { echo "missing program: $ours (build the default preset)" >&2; exit 2; }
need_tools openssl sha256sum

folder="$(mktemp -d)"
trap 'rm -rf "$folder"' EXIT
file="$folder/artifact.zip"
head -c $((mib * 1024 * 1024)) /dev/urandom >"$file"
cat "$file" >/dev/null  # warm the page cache for all three

# One timed run: appends "name milliseconds digest".
timed() {  # name command...
  local name="$1" start digest
  shift
  start=$(date +%s%N)
  digest="$(under "$@" | grep -oE '[0-9a-f]{64}' | head -n 1)"
  echo "$name $(( ($(date +%s%N) - start) / 1000000 )) $digest" >>"$folder/runs"
}
tools=(ours openssl sha256sum)
for ((run = 0; run < runs; run++)); do
  for ((turn = 0; turn < ${#tools[@]}; turn++)); do
    case "${tools[(run + turn) % ${#tools[@]}]}" in
      ours) timed sha256Hex "$ours" "$file" ;;
      openssl) timed "openssl-dgst" openssl dgst -sha256 -r "$file" ;;
      sha256sum) timed sha256sum sha256sum "$file" ;;
    esac
  done
done

echo "cores: the three programs on $core_under, this script on $core_load"
python3 - "$folder/runs" "$mib" "$runs" "$check" "$root/bench/lib" <<'PYTHON'
import collections, statistics, sys
sys.path.insert(0, sys.argv[5])
from host_control import spread_text
from pinned import record
times, digests = collections.defaultdict(list), collections.defaultdict(set)
for line in open(sys.argv[1]):
    name, ms, digest = (line.split() + [""])[:3]
    times[name].append(float(ms))
    digests[name].add(digest)
every = set().union(*digests.values())
print(f"{sys.argv[2]} MiB file, {sys.argv[3]} runs each (whole program, warm cache)")
floor = statistics.median(times["openssl-dgst"])
print(f"{'program':<14}{'ms min / median / max':>28}{'x openssl':>11}")
for name in ("sha256Hex", "openssl-dgst", "sha256sum"):
    print(f"{name:<14}{spread_text(times[name], 0):>28}{statistics.median(times[name]) / floor:>11.2f}")
if len(every) != 1 or "" in every:
    print("digests DISAGREE:", ", ".join(f"{name}: {sorted(d)}" for name, d in digests.items()))
    sys.exit(1)
print(f"digests agree: {every.pop()}")
ratio = statistics.median(times["sha256Hex"]) / floor
record("sha256-vs-openssl", f"SHA-256 of a {sys.argv[2]} MiB file (sha256Hex)", "ms", times["sha256Hex"],
       "openssl dgst", times["openssl-dgst"], "<= 1.05 x openssl dgst", ratio <= 1.05, digits=0)
if ratio <= 1.05:
    print(f"target met: sha256Hex {ratio:.2f} x openssl dgst (target <= 1.05 x)")
    sys.exit(0)
print(f"target MISSED: sha256Hex {ratio:.2f} x openssl dgst (target <= 1.05 x)")
sys.exit(1 if sys.argv[4] == "1" else 0)
PYTHON
