#!/usr/bin/env bash
# Builds the Dockerfile converter fuzz target with clang and runs it for a
# while (default 60 seconds), then feeds it large inputs of the shapes that
# could turn slow (2 MiB each) with a per-input time limit.
# Usage: tests/fuzz/converter.sh [seconds]
# A crash, a failed check or a hang leaves its input as crash-*/timeout-* in the work dir.
set -euo pipefail
seconds=${1:-60}
source "$(dirname "$0")/build.sh" converter_fuzz
work=${OSTREL_FUZZ_WORK:-$build/converter-fuzz}
fuzz="$build/pkg/converter/converter_fuzz"

rm -rf "$work/large"
mkdir -p "$work/corpus" "$work/large"
# Seeds: the real Dockerfiles of the golden corpus.
cp "$root"/pkg/converter/testdata/corpus/*.Dockerfile "$work/corpus/"

cd "$work"
"$fuzz" -max_total_time="$seconds" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
  -dict="$root/tests/fuzz/converter.dict" corpus

# Large inputs, 2 MiB each: every one must convert within the time limit.
python3 - "$work/large" <<'PY'
import sys, os
out = sys.argv[1]
mib2 = 2 * 1024 * 1024
def write(name, text):
    with open(os.path.join(out, name), "w") as f:
        f.write(text[:mib2])
write("continuations", "FROM a\nRUN x \\\n" + "  && y \\\n" * (mib2 // 9))
write("one-long-line", "FROM a\nRUN " + "x" * mib2)
write("stages", "FROM a:1 AS s\nRUN b\n" * (mib2 // 20))
write("from-words", "FROM " + "a:b@c " * (mib2 // 6))
write("quotes", "FROM a\nCOPY " + "\"a b' " * (mib2 // 6) + "\n")
write("env-words", "FROM a\nENV " + "A=\"1 2\" " * (mib2 // 8) + "\n")
write("exec-form", "FROM a\nCMD [" + "\"x\"," * (mib2 // 4) + "\"y\"]\n")
write("expose", "FROM a\nEXPOSE " + "80/tcp " * (mib2 // 7) + "\n")
write("unknown-words", "FROM a\n" + "foo\n" * (mib2 // 4))
write("ampersands", "FROM a\nRUN " + "&&" * (mib2 // 2))
write("copy-flags", "FROM a\nCOPY " + "--from=a --chown=b " * (mib2 // 19) + "x y\n")
write("healthcheck-flags", "FROM a\nHEALTHCHECK " + "--retries=1 " * (mib2 // 12) + "CMD x\n")
write("blank-lines", "\n" * mib2 + "FROM a\n")
PY
# Quadratic work on 2 MiB would take hours; linear work takes seconds even
# under the sanitizers on a busy machine.
"$fuzz" -timeout=60 -rss_limit_mb=2048 large/*
echo "converter fuzz: clean"
