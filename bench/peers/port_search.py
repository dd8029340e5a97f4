#!/usr/bin/env python3
"""The peer of port_search_bench: the host port search in Python, from START
upwards, with the same tests (a connect with a 120 ms time-out; a port that
refuses is bound and listened on, then closed). Prints the median time of
RUNS searches in milliseconds.

    port_search.py START RUNS
"""
import socket
import statistics
import sys
import time


def free(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as c:
        c.settimeout(0.12)
        try:
            c.connect(("127.0.0.1", port))
            return False
        except OSError:
            pass
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
            s.listen(1)
            return True
        except OSError:
            return False


def main():
    start, runs = int(sys.argv[1]), int(sys.argv[2])
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        port = start
        while port < 29000 and not free(port):
            port += 1
        times.append((time.perf_counter() - t) * 1000)
    print(f"{statistics.median(times):.3f}")


if __name__ == "__main__":
    main()
