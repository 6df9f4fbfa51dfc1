#!/usr/bin/env bash
# Usage: run-fuzzer.sh <fuzzer> <golden_seeds> <seconds> <prefix>...
# A bounded libFuzzer run over a fresh corpus seeded from the golden vectors.
set -euo pipefail
fuzzer=$1 seeds=$2 seconds=$3
shift 3
corpus=$(mktemp -d)
artifacts=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
"$seeds" "$corpus" "$@"
if ! "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
     -artifact_prefix="$artifacts/" "$corpus" 2>"$artifacts/log"; then
  tail -n 60 "$artifacts/log"
  echo "fuzzer failed; artifacts kept in $artifacts"
  exit 1
fi
grep -E '^#[0-9]+.*DONE' "$artifacts/log" || tail -n 2 "$artifacts/log"
rm -rf "$artifacts"
