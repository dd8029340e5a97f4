#!/usr/bin/env python3
"""Runs of /bin/true per second through subprocess.run with both streams
captured and a 30-second time-out, the peer of cli_bench.

    subprocess_bench.py [--seconds S]

Prints one JSON line: {"name": "RunTrue", "items_per_second": n}.
"""
import json
import subprocess
import sys
import time


def run_for(seconds):
    n, start = 0, time.perf_counter()
    while time.perf_counter() - start < seconds:
        subprocess.run(["/bin/true"], capture_output=True, timeout=30, check=True)
        n += 1
    return n / (time.perf_counter() - start)


seconds = float(sys.argv[sys.argv.index("--seconds") + 1]) if "--seconds" in sys.argv else 3.0
run_for(seconds / 3)
print(json.dumps({"name": "RunTrue", "items_per_second": run_for(seconds)}))
