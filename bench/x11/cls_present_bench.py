#!/usr/bin/env python3
"""A full 1920 x 1080 frame through Cls, displayed, against a plain
XShmPutImage loop of the same size (bench_x11's BM_XShmPutImageLoop, which
ends every frame with a round trip).

Usage: bench/x11/cls_present_bench.py [BUILD_DIR] [--rounds N] [--frames N]

BUILD_DIR (default build-bench, else build) must hold tamberlyn, the test
tools tbasm and mkapplet, and bench/bench_x11 (configure with
-DTB_BUILD_BENCH=ON). The player runs on an Xvfb of its own (1920x1080x24)
an applet that opens a borderless display of that size and calls Cls in a
loop; its time per frame is the wall time of a run with N frames less that
of a run with none, over N. The two sides run interleaved, one after the
other in every round; the table gives the min and the median of the rounds
and the ratio (XShmPutImage time / ours: 1 is the limit).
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


def wall(argv, env):
    start = time.perf_counter()
    proc = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                          env=env)
    if proc.returncode != 0:
        sys.exit("%s failed: %s" % (" ".join(argv), proc.stderr.decode(errors="replace")))
    return time.perf_counter() - start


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
    frames = int(sys.argv[sys.argv.index("--frames") + 1]) if "--frames" in sys.argv else 300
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
            ours, theirs = [], []
            for _ in range(rounds):
                base = min(wall([player, none], env) for _ in range(3))
                ours.append((wall([player, many], env) - base) * 1000.0 / frames)
                theirs.append(peer_ms(bench_x11))
    finally:
        xvfb.terminate()
        xvfb.wait()
    print("1920x1080, %d frames a run, %d rounds, ms per frame (wall)" % (frames, rounds))
    print("%-34s %8s %8s" % ("", "min", "median"))
    print("%-34s %8.3f %8.3f" % ("Cls, displayed (tamberlyn)", min(ours), statistics.median(ours)))
    print("%-34s %8.3f %8.3f" % ("XShmPutImage + XSync (peer)", min(theirs), statistics.median(theirs)))
    print("%-34s %8.2fx %7.2fx" % ("ratio (peer / ours)", min(theirs) / min(ours),
                                   statistics.median(theirs) / statistics.median(ours)))


main()
