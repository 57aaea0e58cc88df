#!/usr/bin/env bash
# SHA-256 of a 512 MiB file: SignedUpdateChecker::sha256Hex (OpenSSL, 1 MiB reads) next to
# coreutils sha256sum on the same file in the same run, both from a warm page cache.
# Target: sha256Hex takes at most 1.2 times as long as sha256sum.
#   bench/sha256-vs-sha256sum.sh [build-dir]     (default: build/default)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/default}"
benchmarks="$build/bench/vintrel_benchmarks"
[[ -x "$benchmarks" ]] || { echo "build the benchmarks first: $benchmarks is missing" >&2; exit 2; }

folder="$(mktemp -d)"
trap 'rm -rf "$folder"' EXIT
file="$folder/artifact.zip"
head -c $((512 * 1024 * 1024)) /dev/urandom > "$file"
cat "$file" > /dev/null  # warm the page cache for both

# Best of five whole-file runs of sha256sum, in milliseconds.
best_sum=""
for _ in 1 2 3 4 5; do
  start=$(date +%s%N)
  sha256sum "$file" > "$folder/sum.txt"
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  if [[ -z "$best_sum" || $ms -lt $best_sum ]]; then best_sum=$ms; fi
done

VINTREL_BENCH_SHA256_FILE="$file" "$benchmarks" --benchmark_filter='^BM_Sha256HexOfFile(/|$)' \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=false --benchmark_format=json \
  > "$folder/bench.json"
best_ours=$(python3 -c '
import json, sys
runs = [b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("run_type") == "iteration"]
print(round(min(b["real_time"] for b in runs)))' "$folder/bench.json")

ratio=$(python3 -c "print(f'{$best_ours / max($best_sum, 1):.2f}')")
echo "file: 512 MiB, digest $(cut -c1-16 "$folder/sum.txt")..."
echo "sha256sum:              ${best_sum} ms"
echo "SignedUpdateChecker::sha256Hex: ${best_ours} ms"
echo "ratio (ours / sha256sum): ${ratio} (target <= 1.20)"
python3 -c "import sys; sys.exit(0 if $best_ours <= 1.2 * $best_sum else 1)" && echo "PASS" || { echo "FAIL"; exit 1; }
