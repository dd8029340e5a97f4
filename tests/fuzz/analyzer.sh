#!/usr/bin/env bash
# Builds the upload fuzz targets with clang and runs each for a while
# (default 30 seconds): multipart_fuzz (the form reader) and analyzer_fuzz
# (ELF facts, the binary scan, package.json, archive unpacking).
# Usage: tests/fuzz/analyzer.sh [seconds]
# A crash leaves its input as crash-* in the target's work dir.
set -euo pipefail
seconds=${1:-30}
source "$(dirname "$0")/build.sh" multipart_fuzz analyzer_fuzz
work=${OSTREL_FUZZ_WORK:-$build/upload-fuzz}

# Seeds for the form reader: two control bytes (chunk size, memory bound), then a body.
mkdir -p "$work/multipart/corpus" "$work/analyzer/corpus"
printf '\x07\x10--b\r\nContent-Disposition: form-data; name="workload"; filename="a.tar"\r\n\r\ndata\r\n--b\r\nContent-Disposition: form-data; name="v"\r\n\r\nvalue\r\n--b--\r\n' \
  >"$work/multipart/corpus/seed-crlf"
printf '\x01\x00pre\n--b\nContent-Disposition: form-data; name=w; filename*=UTF-8'"''"'x%%20y\n\n\n--bb\n--b--\n' \
  >"$work/multipart/corpus/seed-lf"

# Seeds for the analyzer: one selector byte (0 file, 1 tar, 2 zip), then the bytes.
{ printf '\x00'; head -c 65536 /bin/true; } >"$work/analyzer/corpus/seed-elf"
printf '\x00{"dependencies":{"express":"4"},"scripts":{"start":"node server.js"},"main":"i.js"} :8080 /healthz' \
  >"$work/analyzer/corpus/seed-package"
python3 - "$work/analyzer/corpus" <<'PY'
import io, sys, tarfile, zipfile
d = sys.argv[1]
b = io.BytesIO()
with tarfile.open(fileobj=b, mode='w') as t:
    for name, kind, link in [('dir', tarfile.DIRTYPE, ''), ('dir/f', tarfile.REGTYPE, ''), ('l', tarfile.SYMTYPE, 'dir/f'),
                             ('h', tarfile.LNKTYPE, 'dir/f'), ('up', tarfile.SYMTYPE, '..')]:
        i = tarfile.TarInfo(name); i.type = kind; i.linkname = link
        t.addfile(i, io.BytesIO(b'') if kind == tarfile.REGTYPE else None)
open(d + '/seed-tar', 'wb').write(b'\x01' + b.getvalue())
b = io.BytesIO()
with zipfile.ZipFile(b, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('sub/', '')
    z.writestr('sub\\x.txt', 'x' * 100)
    z.writestr('package.json', '{}')
open(d + '/seed-zip', 'wb').write(b'\x02' + b.getvalue())
PY

run() {  # run <name> <binary>
  (cd "$work/$1" && "$2" -max_total_time="$seconds" -max_len=65536 -timeout=10 corpus)
}
run multipart "$build/platform/multipart/multipart_fuzz"
run analyzer "$build/pkg/analyzer/analyzer_fuzz"
