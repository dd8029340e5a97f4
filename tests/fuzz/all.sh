#!/usr/bin/env bash
# Builds every fuzz target once, then runs the fuzz scripts side by side, as
# many at a time as there are CPUs (each fuzzer is one process), longest
# first. Each script's output is printed whole when it ends; exits 1 when
# any of them failed.
#   tests/fuzz/all.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/build.sh" converter_fuzz canon_fuzz multipart_fuzz analyzer_fuzz mcp_args_fuzz
export OSTREL_FUZZ_BUILT=1 FUZZ_DIR="$here" FUZZ_LOGS
FUZZ_LOGS=$(mktemp -d)
trap 'rm -rf "$FUZZ_LOGS"' EXIT

runs=("converter 60" "canon 60" "analyzer 30" "mcp_args 30")
printf '%s\n' "${runs[@]}" | xargs -P "$(nproc)" -L 1 sh -c \
  '"$FUZZ_DIR/$0.sh" "$1" >"$FUZZ_LOGS/$0.log" 2>&1; echo $? >"$FUZZ_LOGS/$0.rc"'

failed=0
for run in "${runs[@]}"; do
  name=${run%% *}
  echo "== fuzz: $name"
  cat "$FUZZ_LOGS/$name.log"
  if [ "$(cat "$FUZZ_LOGS/$name.rc" 2>/dev/null)" != 0 ]; then
    echo "fuzz: $name FAILED"
    failed=1
  fi
done
exit "$failed"
