#!/usr/bin/env bash
# Usage: run-fuzzer.sh <fuzzer> <golden_seeds> <runs> <seed> <regressions-dir> <prefix>...
# A bounded libFuzzer run over a fresh corpus: the golden vectors whose names start with
# the prefixes, plus the inputs kept in the regressions folder (inputs that once failed).
#
# Under `make test` the run is repeatable: a fixed seed and a fixed number of executions,
# so two runs execute the same inputs. With VANTOR_FUZZ_HUNT_SECONDS set (`make fuzz`) it
# runs that long instead, from a random seed, to hunt for new failures.
set -euo pipefail
fuzzer=$1 seeds=$2 runs=$3 seed=$4 regressions=$5
shift 5
corpus=$(mktemp -d)
artifacts=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
"$seeds" "$corpus" "$@"
if [ -d "$regressions" ]; then
  cp "$regressions"/* "$corpus"/
fi
launch=()
if [ -n "${VANTOR_FUZZ_HUNT_SECONDS:-}" ]; then
  bound=(-max_total_time="$VANTOR_FUZZ_HUNT_SECONDS")
else
  bound=(-runs="$runs" -seed="$seed")
  # Without address randomisation: libFuzzer also mutates with the values of traced
  # comparisons, pointers among them, so random addresses would change what it tries.
  launch=(setarch "$(uname -m)" -R)
fi
# -reload=0: the corpus folder is this run's own, and rereading it on a timer is the one
# step of libFuzzer that depends on the clock.
if ! "${launch[@]}" "$fuzzer" "${bound[@]}" -reload=0 -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
     -artifact_prefix="$artifacts/" "$corpus" 2>"$artifacts/log"; then
  tail -n 60 "$artifacts/log"
  echo "fuzzer failed; artifacts kept in $artifacts"
  exit 1
fi
grep -E '^#[0-9]+.*DONE|Done [0-9]+ runs' "$artifacts/log" || tail -n 2 "$artifacts/log"
rm -rf "$artifacts"
