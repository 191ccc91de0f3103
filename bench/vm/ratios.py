#!/usr/bin/env python3
"""Runs bench_vm and prints the ratios the VM benchmarks are judged by.

Usage: bench/vm/ratios.py [path/to/bench_vm]   (default build-bench/bench/bench_vm)
"""
import json
import subprocess
import sys

exe = sys.argv[1] if len(sys.argv) > 1 else "build-bench/bench/bench_vm"
# Three repetitions, best of each: the machine is shared, so the minimum is
# the figure least disturbed by other work.
out = subprocess.run([exe, "--benchmark_format=json", "--benchmark_repetitions=3"],
                     capture_output=True, text=True, check=True)
times = {}
python = None
for b in json.loads(out.stdout)["benchmarks"]:
    if b["name"].split("/")[0].endswith("_Python") and b.get("label"):
        python = b["label"]
    if b.get("run_type") == "aggregate":
        continue
    name = b["name"].split("/")[0].removeprefix("BM_")
    # CPU time of the benchmark's own thread; the Python runs report their
    # process's CPU time as manual time (real_time).
    t = b["real_time"] if name.endswith("_Python") else b["cpu_time"]
    times[name] = min(times.get(name, float("inf")), t)  # all in ms

print("interpreter (higher is better for the VM), against CPython %s:" % (python or "(not run)"))
for algo in ["Loop", "Fib", "Array", "Field", "Concat", "Call"]:
    vm = times.get(f"{algo}_VM")
    hooked = times.get(f"{algo}_VM_LineHook")
    player = times.get(f"{algo}_VM_PlayerHook")
    py = times.get(f"{algo}_Python")
    cpp = times.get(f"{algo}_Cpp")
    parts = [f"{algo:7s} VM {vm:8.1f} ms"]
    if py:
        parts.append(f"CPython/VM {py / vm:5.2f}x")
    if cpp:
        parts.append(f"VM/C++ {vm / cpp:6.1f}x")
    if hooked:
        parts.append(f"line hook +{(hooked / vm - 1) * 100:5.1f}%")
    if player:
        parts.append(f"player's hook +{(player / vm - 1) * 100:5.1f}%")
        if py:
            parts.append(f"CPython/VM with player's hook {py / player:5.2f}x")
    print("  " + ", ".join(parts))
calls = times.get("Call_VM")
if calls:
    print(f"  empty command call: {calls * 1e6 / 1e7:.1f} ns")

print("tables (std::unordered_map time / table time):")
for case in ["SeqIntInsert", "SeqIntLookup", "RandomIntInsert", "RandomIntLookup", "StringInsert", "StringLookup"]:
    t, u = times.get(f"Table_{case}"), times.get(f"Unordered_{case}")
    if t and u:
        print(f"  {case:16s} {u / t:6.2f}x")
