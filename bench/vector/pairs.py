#!/usr/bin/env python3
"""Runs pairs of Google Benchmark cases (ours and a peer) interleaved over
many rounds, each round one short process that times ours and then the
peer, and prints per side the min and median CPU time of a case and the
ratios peer / ours of the minima and of the medians (above 1: ours is
faster), in CPU time of the benchmark's thread and in wall time (on a
shared machine wall time counts the other programs too).

Usage: pairs.py BENCH_EXE OURS=PEER [OURS=PEER ...] [--rounds N] [--min-time S]

    bench/vector/pairs.py build-bench/bench/bench_vector \
        BM_Ours/CirclesStroke/256=BM_Cairo/CirclesStroke/256
    bench/vector/pairs.py build-bench/bench/bench_text_layout BM_Labels=BM_LabelsPango
"""
import json
import re
import statistics
import subprocess
import sys


def main():
    argv = sys.argv[1:]
    rounds, min_time = 15, "0.1"
    if "--rounds" in argv:
        i = argv.index("--rounds")
        rounds = int(argv[i + 1])
        del argv[i:i + 2]
    if "--min-time" in argv:
        i = argv.index("--min-time")
        min_time = argv[i + 1]
        del argv[i:i + 2]
    if len(argv) < 2:
        sys.exit(__doc__)
    exe, pairs = argv[0], [p.split("=", 1) for p in argv[1:]]
    names = [n for p in pairs for n in p]
    pattern = "^(" + "|".join(re.escape(n) for n in names) + ")$"
    times = {n: [] for n in names}
    walls = {n: [] for n in names}
    for _ in range(rounds):
        out = subprocess.run([exe, "--benchmark_format=json", "--benchmark_filter=" + pattern,
                              "--benchmark_min_time=" + min_time],
                             capture_output=True, text=True, check=True)
        for b in json.loads(out.stdout)["benchmarks"]:
            if b["name"] in times:
                unit = {"ns": 1e-3, "us": 1.0, "ms": 1e3}[b.get("time_unit", "ns")]
                times[b["name"]].append(b["cpu_time"] * unit)
                walls[b["name"]].append(b["real_time"] * unit)
    for label, table in (("CPU", times), ("wall", walls)):
        print("%d rounds; %s microseconds per iteration, min / median" % (rounds, label))
        for ours, peer in pairs:
            a, b = table[ours], table[peer]
            if not a or not b:
                print("%s: not run" % ours)
                continue
            print("%-30s %9.1f %9.1f | %-28s %9.1f %9.1f | ratio min %5.2f median %5.2f" %
                  (ours, min(a), statistics.median(a), peer, min(b), statistics.median(b),
                   min(b) / min(a), statistics.median(b) / statistics.median(a)))


if __name__ == "__main__":
    main()
