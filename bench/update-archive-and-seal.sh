#!/usr/bin/env bash
# In one run, on the same files:
#  1. the update ZIP pre-check of a 20,000-member archive next to `zipinfo -1` listing it;
#     target: the pre-check takes at most as long as zipinfo -1.
#  2. `vintrel-codesign --verify --deep` of a sealed 256 MiB bundle next to sha256sum over its
#     files; target: at most 1.5 times as long as sha256sum.
# Both from a warm page cache, best of five.
#   bench/update-archive-and-seal.sh [build-dir]     (default: build/default)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/default}"
benchmarks="$build/bench/vintrel_benchmarks"
tool="$build/tests/codesign/vintrel-codesign"
signing="$build/tests/signing"
for needed in "$benchmarks" "$tool" "$signing/developer.pem"; do
  [[ -e "$needed" ]] || { echo "build the benchmarks and tests first: $needed is missing" >&2; exit 2; }
done

folder="$(mktemp -d)"
trap 'rm -rf "$folder"' EXIT

best_ms() {  # best of five runs of the command, in milliseconds
  local best=""
  for _ in 1 2 3 4 5; do
    local start=$(date +%s%N)
    "$@" > /dev/null
    local ms=$(( ($(date +%s%N) - start) / 1000000 ))
    if [[ -z "$best" || $ms -lt $best ]]; then best=$ms; fi
  done
  echo "$best"
}

# 1. A 20,000-member archive.
python3 - "$folder/members.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED) as z:
    for i in range(20000):
        z.writestr(f"VintrelHost.app/Contents/Resources/r{i // 100}/file{i}.txt", f"{i}\n")
PY
cat "$folder/members.zip" > /dev/null
zipinfo_ms=$(best_ms zipinfo -1 "$folder/members.zip")
VINTREL_BENCH_PREFLIGHT_ZIP="$folder/members.zip" "$benchmarks" --benchmark_filter='^BM_PreflightZIP$' \
  --benchmark_repetitions=5 --benchmark_format=json > "$folder/bench.json"
preflight_ms=$(python3 -c '
import json, sys
runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type") == "iteration"]
print("%.1f" % min(b["real_time"] for b in runs))' "$folder/bench.json")

# 2. A 256 MiB bundle of 64 files, sealed with the tests' keys.
bundle="$folder/VintrelHost.app"
mkdir -p "$bundle/Contents/MacOS" "$bundle/Contents/Resources"
for i in $(seq 1 64); do head -c $((4 * 1024 * 1024)) /dev/urandom > "$bundle/Contents/Resources/blob$i"; done
cp "$tool" "$bundle/Contents/MacOS/VintrelHost"
"$tool" sign --identifier com.vintrel.host --certificate "$signing/developer.pem" --key "$signing/developer.key" \
  --runtime "$bundle" > /dev/null
find "$bundle" -type f -exec cat {} + > /dev/null
verify_ms=$(best_ms "$tool" --verify --deep --strict --verbose=4 "$bundle")
sum_ms=$(best_ms bash -c 'find "$1" -type f -print0 | xargs -0 sha256sum' _ "$bundle")

echo "pre-check of 20,000 members: ${preflight_ms} ms; zipinfo -1: ${zipinfo_ms} ms (target: pre-check <= zipinfo)"
echo "--verify --deep of 256 MiB:  ${verify_ms} ms; sha256sum of its files: ${sum_ms} ms (target <= 1.5x)"
python3 -c "import sys; sys.exit(0 if $preflight_ms <= max($zipinfo_ms, 1) and $verify_ms <= 1.5 * $sum_ms else 1)" \
  && echo "PASS" || { echo "FAIL"; exit 1; }
