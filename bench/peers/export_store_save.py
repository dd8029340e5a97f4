"""Peer of exportcontrol_bench: saves the export-control store the way a
Python service would, json.dump (sorted keys, two-space indent) to <path>.tmp,
fsync, os.replace, and prints the mean milliseconds per save.

    python3 export_store_save.py STORE ROUNDS
"""

import json
import os
import sys
import time


def main() -> None:
    path, rounds = sys.argv[1], int(sys.argv[2])
    with open(path, encoding="utf-8") as f:
        table = json.load(f)
    out = path + ".py"
    tmp = out + ".tmp"
    start = time.perf_counter()
    for _ in range(rounds):
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(table, f, indent=2, sort_keys=True)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(tmp, 0o600)
        os.replace(tmp, out)
    elapsed = time.perf_counter() - start
    os.remove(out)
    print(f"{elapsed * 1000 / rounds:.3f}")


if __name__ == "__main__":
    main()
