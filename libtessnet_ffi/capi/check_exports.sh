#!/usr/bin/env bash
# Usage: check_exports.sh <library> [expected-count]
# Every dynamic symbol the library defines must be a tessnet_v2_* function; with a count,
# there must be exactly that many.
set -euo pipefail
lib=$1
expected=${2:-}
symbols=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | sort -u)
strays=$(grep -v '^tessnet_v2_' <<<"$symbols" || true)
if [ -n "$strays" ]; then
  echo "exported symbols outside tessnet_v2_*:"; echo "$strays"; exit 1
fi
count=$(grep -c . <<<"$symbols" || true)
if [ -n "$expected" ] && [ "$count" -ne "$expected" ]; then
  echo "expected $expected exported functions, found $count:"; echo "$symbols"; exit 1
fi
echo "exports ok: $count tessnet_v2_* symbols"
