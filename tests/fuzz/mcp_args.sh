#!/usr/bin/env bash
# Builds the MCP raw-argument fuzz target with clang and runs it for a while
# (default 60 seconds). Usage: tests/fuzz/mcp_args.sh [seconds]
# A failing input is left as crash-* in the work dir.
set -euo pipefail
seconds=${1:-60}
source "$(dirname "$0")/build.sh" mcp_args_fuzz
work=${OSTREL_FUZZ_WORK:-$build/mcp-args-fuzz}

mkdir -p "$work/corpus"
# Seeds: nesting, strings holding brackets and quotes, repeated keys, numbers.
printf '%s' '{"manifest":{"a":[1,2.50,"}]\"x"]},"name":"web"}' >"$work/corpus/seed-nested"
printf '%s' '{"m":1,"m":[true,null],"n" : -1e3 , "s":"\u00e9"}' >"$work/corpus/seed-repeated"
printf '%s' ' {"params":{"arguments":{"manifest":"x"}}} trailing' >"$work/corpus/seed-trailing"

cd "$work"
"$build/pkg/mcpserver/mcp_args_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 corpus
