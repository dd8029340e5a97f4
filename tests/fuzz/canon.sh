#!/usr/bin/env bash
# Builds the canonical JSON fuzz target with clang and runs it for a while
# (default 60 seconds). Usage: tests/fuzz/canon.sh [seconds]
# A crash or a non-stable output leaves its input as crash-* in the work dir.
set -euo pipefail
seconds=${1:-60}
source "$(dirname "$0")/build.sh" canon_fuzz
work=${OSTREL_FUZZ_WORK:-$build/canon-fuzz}

mkdir -p "$work/corpus"
# Seeds: the shapes the canonicaliser treats specially.
printf '%s' '{"b":[true,null,"x"],"a":{"":1}}' >"$work/corpus/seed-order"
printf '%s' '{"a":1.0,"b":1E2,"c":-0,"d":-0.0,"e":9007199254740993,"f":1e21,"g":1e-7}' >"$work/corpus/seed-numbers"
printf '%s' '{"\ud83d\ude00":"\uDC00\u0001","\ufb01":"\u003c\/"}' >"$work/corpus/seed-strings"
printf '%s' '{"a":1,"a":[{"a":2}]} trailing' >"$work/corpus/seed-duplicates"

cd "$work"
"$build/ledger/canon/canon_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 corpus
