#!/usr/bin/env python3
"""Start-up of the player: an applet whose script returns at once, timed as a
whole process (wall and CPU seconds, min and median), on the headless window
back-end and in an X11 window under a private Xvfb, with the shared objects
the process maps and its page faults (on a loaded machine, or in a virtual
machine where a page fault costs tens of microseconds, the fault count is
the steadier figure: each one is fresh memory or a mapped page touched).

Usage: startup.py [BUILD] [--runs N] [--vs OTHER_PLAYER]

BUILD is the build folder (default build-bench, else build). With --vs the
other player runs interleaved with ours (ours, other, ours, ...) on the same
applet, and each row shows both and their ratio (ours / other: below 1 is
faster). Xvfb runs with -noreset: a server that resets when its last client
leaves would add its own regeneration to every run.
"""
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from whole_runs import find_build, find_tool  # noqa: E402

EMPTY = """.function main maxstack=2 source="@empty"
@1
    RETURN 0 1 0
.end
"""


def run_once(argv, env):
    """Wall and CPU (user + system) seconds and minor page faults of one run."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL, env=env)
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    proc.returncode = 0
    if status != 0:
        sys.exit("%s failed (status %d): %s" % (" ".join(argv), status, err.decode(errors="replace")))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_minflt


def shared_objects(argv, env):
    """The shared objects the dynamic loader maps for one run."""
    env = dict(env, LD_DEBUG="files")
    out = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                         env=env).stderr.decode(errors="replace")
    return sorted(set(re.findall(r"file=(\S+) \[0\];\s+(?:needed|dynamically loaded) by", out)))


def start_xvfb():
    for n in range(90, 140):
        if os.path.exists("/tmp/.X11-unix/X%d" % n) or os.path.exists("/tmp/.X%d-lock" % n):
            continue
        xvfb = subprocess.Popen(["Xvfb", ":%d" % n, "-noreset", "-nolisten", "tcp", "-screen", "0", "1024x768x24"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(200):
            if os.path.exists("/tmp/.X11-unix/X%d" % n):
                return xvfb, ":%d" % n
            time.sleep(0.05)
        xvfb.terminate()
        xvfb.wait()
    return None, None


def row(label, ours, other):
    def fmt(v):
        return "%7.1f %7.1f" % (min(v) * 1000, statistics.median(v) * 1000)
    line = "  %-5s %s" % (label, fmt(ours))
    if other:
        line += "   %s   %5.2f %5.2f" % (fmt(other), min(ours) / min(other),
                                         statistics.median(ours) / statistics.median(other))
    print(line)


def measure(name, players, applet, env, runs):
    print("%s, %d runs each%s" % (name, runs, ", interleaved" if len(players) > 1 else ""))
    for p in players:
        objects = shared_objects([p, applet], env)
        print("  %s maps %d shared objects" % (p, len(objects)))
    times = {p: [] for p in players}
    for p in players:  # warm-up
        run_once([p, applet], env)
    for _ in range(runs):
        for p in players:
            times[p].append(run_once([p, applet], env))
    print("        ms: min  median" + ("   other: min  median   ratio min median" if len(players) > 1 else ""))
    ours = times[players[0]]
    other = times[players[1]] if len(players) > 1 else None
    row("wall", [t[0] for t in ours], [t[0] for t in other] if other else None)
    row("cpu", [t[1] for t in ours], [t[1] for t in other] if other else None)
    faults = "  %-5s %7d %7d" % ("pf", min(t[2] for t in ours), statistics.median(t[2] for t in ours))
    if other:
        faults += "   %7d %7d" % (min(t[2] for t in other), statistics.median(t[2] for t in other))
    print(faults + "   (page faults, counts)")


def main():
    argv = sys.argv[1:]
    runs, other = 20, None
    if "--runs" in argv:
        i = argv.index("--runs")
        runs = int(argv[i + 1])
        del argv[i:i + 2]
    if "--vs" in argv:
        i = argv.index("--vs")
        other = argv[i + 1]
        del argv[i:i + 2]
    build = find_build(argv[0] if argv else None)
    player = os.path.abspath(os.path.join(build, "tamberlyn"))
    players = [player] + ([other] if other else [])
    tbasm, mkapplet = find_tool(build, "tbasm"), find_tool(build, "mkapplet")
    with tempfile.TemporaryDirectory() as tmp:
        source, chunk, applet = (os.path.join(tmp, "empty" + e) for e in (".tbs", ".tbc", ".tba"))
        with open(source, "w") as f:
            f.write(EMPTY)
        subprocess.run([tbasm, source, "-o", chunk], check=True)
        subprocess.run([mkapplet, chunk, "-o", applet], check=True)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "TB_WINDOW_BACKEND")}
        measure("empty applet, headless back-end", players, applet, dict(env, TB_WINDOW_BACKEND="headless"), runs)
        xvfb, display = start_xvfb()
        if not xvfb:
            print("empty applet in an X11 window: skipped (no Xvfb)")
            return
        try:
            measure("empty applet in an X11 window (Xvfb)", players, applet, dict(env, DISPLAY=display), runs)
        finally:
            xvfb.terminate()
            xvfb.wait()


if __name__ == "__main__":
    main()
