#!/usr/bin/env python3
"""A full 1920 x 1080 frame through Cls, displayed, against a plain
XShmPutImage loop of the same size (bench_x11's BM_XShmPutImageLoop, which
ends every frame with a round trip).

Usage: bench/x11/cls_present_bench.py [BUILD_DIR] [--rounds N] [--frames N]

BUILD_DIR (default build-bench, else build) must hold tamberlyn, the test
tools tbasm and mkapplet, and bench/bench_x11 (configure with
-DTB_BUILD_BENCH=ON). The player runs on an Xvfb of its own (1920x1080x24)
an applet that opens a borderless display of that size and calls Cls in a
loop. Its time per frame is the loop's own time (the applet reads a timer
before and after it and prints the milliseconds), over N: the peer's figure
too is its loop alone, without its start-up. The row "whole run" is the
wall time of the player with N frames less the fastest of three runs with
none, over N (start-up varies by tenths of a second on a loaded machine, so
this one needs many frames to mean much). The two sides run interleaved,
one after the other in every round; the table gives the min and the median
of the rounds and the ratio (XShmPutImage time / ours).
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

APPLET = """.function main maxstack=12 source="@cls"
@1
    GETGLOBAL 0 "createdisplay"
    LOADK 1 #2
    NEWTABLE 2 0 4
    LOADK 3 #1920
    SETTABLE 2 "width" 3
    LOADK 3 #1080
    SETTABLE 2 "height" 3
    LOADK 3 #1
    SETTABLE 2 "borderless" 3
    CALL 0 3 1
@2
    GETGLOBAL 0 "opendisplay"
    LOADK 1 #2
    CALL 0 2 1
    GETGLOBAL 0 "selectdisplay"
    LOADK 1 #2
    CALL 0 2 1
@3
    GETGLOBAL 0 "starttimer"
    LOADK 1 #1
    CALL 0 2 1
    LOADK 4 #0
    LOADK 5 #%(frames)d
    LOADK 6 #1
    JMP +2
@4
    GETGLOBAL 8 "cls"
    CALL 8 1 1
@5
    FORLOOP 4 -3
@6
    GETGLOBAL 0 "debugprint"
    GETGLOBAL 1 "gettimer"
    LOADK 2 #1
    CALL 1 2 2
    CALL 0 2 1
    RETURN 0 1 0
.end
"""


def find_build(arg):
    for d in ([arg] if arg else ["build-bench", "build"]):
        if d and os.path.exists(os.path.join(d, "tamberlyn")):
            return d
    sys.exit("no build with tamberlyn found (give the build folder)")


def find_tool(build, name):
    for p in (os.path.join(build, "tools", name, name), os.path.join(build, "tools", name),
              os.path.join(build, name), os.path.join(build, "bench", name)):
        if os.path.isfile(p) and os.access(p, os.X_OK):
            return p
    sys.exit("%s not found in %s" % (name, build))


def start_xvfb():
    for n in range(140, 200):
        if not os.path.exists("/tmp/.X11-unix/X%d" % n) and not os.path.exists("/tmp/.X%d-lock" % n):
            proc = subprocess.Popen(["Xvfb", ":%d" % n, "-nolisten", "tcp", "-screen", "0", "1920x1080x24"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for _ in range(200):
                if os.path.exists("/tmp/.X11-unix/X%d" % n):
                    return proc, ":%d" % n
                time.sleep(0.05)
            proc.terminate()
            proc.wait()
    sys.exit("no Xvfb")


def run(argv, env):
    """(wall seconds, the loop's milliseconds as the applet printed them)"""
    start = time.perf_counter()
    proc = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                          env=env)
    took = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit("%s failed: %s" % (" ".join(argv), proc.stderr.decode(errors="replace")))
    lines = proc.stdout.decode(errors="replace").split()
    return took, float(lines[-1])


def peer_ms(bench_x11):
    out = subprocess.run([bench_x11, "--benchmark_filter=BM_XShmPutImageLoop", "--benchmark_format=json",
                          "--benchmark_min_time=1"], capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit("bench_x11 failed: " + out.stderr)
    rows = [b for b in json.loads(out.stdout)["benchmarks"] if b["name"].startswith("BM_XShmPutImageLoop")]
    if not rows:
        sys.exit("bench_x11 gave no XShmPutImage row (no Xvfb?)")
    return rows[0]["real_time"]  # ms per frame


def main():
    args = [a for k, a in enumerate(sys.argv[1:]) if not a.startswith("--") and
            sys.argv[k] not in ("--rounds", "--frames")]
    rounds = int(sys.argv[sys.argv.index("--rounds") + 1]) if "--rounds" in sys.argv else 5
    frames = int(sys.argv[sys.argv.index("--frames") + 1]) if "--frames" in sys.argv else 1000
    build = find_build(args[0] if args else None)
    player = os.path.join(build, "tamberlyn")
    tbasm, mkapplet, bench_x11 = (find_tool(build, n) for n in ("tbasm", "mkapplet", "bench_x11"))
    xvfb, name = start_xvfb()
    env = dict(os.environ, DISPLAY=name)
    try:
        with tempfile.TemporaryDirectory() as tmp:
            def applet(n):
                src, chunk, out = (os.path.join(tmp, "cls%d%s" % (n, ext)) for ext in (".tbs", ".tbc", ".tba"))
                with open(src, "w") as f:
                    f.write(APPLET % {"frames": n})
                subprocess.run([tbasm, src, "-o", chunk], check=True)
                subprocess.run([mkapplet, chunk, "-o", out], check=True)
                return out

            none, many = applet(0), applet(frames)
            ours, whole, theirs = [], [], []
            for _ in range(rounds):
                base = min(run([player, none], env)[0] for _ in range(3))
                took, loop_ms = run([player, many], env)
                ours.append(loop_ms / frames)
                whole.append((took - base) * 1000.0 / frames)
                theirs.append(peer_ms(bench_x11))
    finally:
        xvfb.terminate()
        xvfb.wait()
    print("1920x1080, %d frames a run, %d rounds, ms per frame (wall)" % (frames, rounds))
    print("%-34s %8s %8s" % ("", "min", "median"))
    print("%-34s %8.3f %8.3f" % ("Cls, displayed (tamberlyn)", min(ours), statistics.median(ours)))
    print("%-34s %8.3f %8.3f" % ("  whole run, less an empty run", min(whole), statistics.median(whole)))
    print("%-34s %8.3f %8.3f" % ("XShmPutImage + XSync (peer)", min(theirs), statistics.median(theirs)))
    print("%-34s %8.2fx %7.2fx" % ("ratio (peer / ours)", min(theirs) / min(ours),
                                   statistics.median(theirs) / statistics.median(ours)))


main()
