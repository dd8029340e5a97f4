#!/usr/bin/env python3
"""Command-line deploys per second through the built binary, each with two
stored age secrets, against a shell script that makes the same child runs.

Each deploy (POST /api/v1/workload/deploy in command-line mode) opens two
secrets with `age -d`, writes the manifest-less env file into a private
directory and runs the jorvainer script double of tests/doubles/bin. The peer
is one shell loop doing the same per deploy: two `age -d`, the env file in a
fresh temporary directory, the same jorvainer double, the directory removed.
The deploy tier admits 10 deploys a minute per workspace, so the deploys are
spread over one API key (and workspace, with its own two secrets) per ten.

    bench/cli_deploy_bench.py [--binary build/cmd/ostrel-api/ostrel-api] [--deploys 60]
"""

import argparse
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def call(port, path, key, body):
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=json.dumps(body).encode(),
                                 headers={"X-API-Key": key, "Content-Type": "application/json"}, method="POST")
    with urllib.request.urlopen(req, timeout=30) as r:
        return r.status, r.read()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--binary", default=str(ROOT / "build" / "cmd" / "ostrel-api" / "ostrel-api"))
    ap.add_argument("--deploys", type=int, default=60)
    args = ap.parse_args()

    with tempfile.TemporaryDirectory(prefix="cli-deploy-bench-") as tmp:
        work = Path(tmp)
        key = work / "key.txt"
        subprocess.run(["age-keygen", "-o", str(key)], check=True, stderr=subprocess.DEVNULL)
        recipient = subprocess.run(["age-keygen", "-y", str(key)], check=True, capture_output=True,
                                   text=True).stdout.strip()
        secrets = []
        for i in range(2):
            out = subprocess.run(["age", "-r", recipient, "-a"], input=f"secret-{i}".encode(), check=True,
                                 capture_output=True).stdout
            (work / f"s{i}.age").write_bytes(out)
            secrets.append(out.decode())

        keys = [f"k{i}" for i in range((args.deploys + 9) // 10)]
        doubles = ROOT / "tests" / "doubles" / "bin"
        env = {"PATH": f"{doubles}:{os.environ['PATH']}", "HOME": tmp, "TMPDIR": tmp,
               "JORV_WORKLOAD_BACKEND": "cli", "JORV_AGE_KEY_FILE": str(key),
               "JORV_API_KEYS": ",".join(keys),
               "JORV_WORKSPACE_MAP": ",".join(f"{k}:ws-{k}" for k in keys),
               "JORV_METRICS_DB": str(work / "metrics.db")}
        port = free_port()
        server = subprocess.Popen([args.binary, "-addr", f"127.0.0.1:{port}"], env=env, cwd=tmp,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            for _ in range(100):
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=0.1).close()
                    break
                except OSError:
                    time.sleep(0.05)
            for k in keys:
                for i, c in enumerate(secrets):
                    call(port, "/api/v1/workload/web/secrets", k,
                         {"name": f"S{i}", "ciphertext": c, "recipient": recipient, "pre_encrypted": True})
            body = {"name": "web", "runtime_base": "nginx:1", "port": 9000, "env": {"A": "1"}}
            start = time.perf_counter()
            for n in range(args.deploys):
                status, _ = call(port, "/api/v1/workload/deploy", keys[n // 10], body)
                if status != 200:
                    sys.exit(f"deploy answered {status}")
            ours = args.deploys / (time.perf_counter() - start)
        finally:
            server.terminate()
            server.wait(20)

        script = f"""
for n in $(seq {args.deploys}); do
  d=$(mktemp -d "{tmp}/jorv-deploy-XXXXXX")
  a=$(age -d -i {key} < {work / 's0.age'}) && b=$(age -d -i {key} < {work / 's1.age'})
  printf 'A=1\\nS0=%s\\nS1=%s\\n' "$a" "$b" > "$d/env"
  jorvainer deploy --name web --skip-preflight nginx:1 --port 9000:80 --env-file "$d/env" > /dev/null
  rm -rf "$d"
done
"""
        start = time.perf_counter()
        subprocess.run(["sh", "-c", script], check=True, env={**os.environ, "PATH": env["PATH"]})
        peer = args.deploys / (time.perf_counter() - start)

    print(f"command-line deploys with two age secrets, {args.deploys} deploys, one client")
    print(f"{'ostrel-api (HTTP, age, jorvainer double)':44} {ours:8.1f} /s")
    print(f"{'shell loop (same child runs)':44} {peer:8.1f} /s")
    print(f"{'ratio':44} {ours / peer:8.2f} x")


if __name__ == "__main__":
    main()
