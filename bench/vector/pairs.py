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
import argparse
import json
import re
import statistics
import subprocess
import sys


def main():
    ap = argparse.ArgumentParser(description="Pairs of benchmark cases, ours and a peer, interleaved.")
    ap.add_argument("exe", help="the benchmark executable")
    ap.add_argument("pairs", nargs="+", metavar="OURS=PEER", help="a case of ours and the peer's")
    ap.add_argument("--rounds", type=int, default=15, help="processes run (default 15)")
    ap.add_argument("--min-time", default="0.1", help="seconds per case and round (default 0.1)")
    args = ap.parse_args()
    exe, rounds, min_time = args.exe, args.rounds, args.min_time
    pairs = [p.split("=", 1) for p in args.pairs]
    if any(len(p) != 2 for p in pairs):
        sys.exit("give each pair as OURS=PEER")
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
