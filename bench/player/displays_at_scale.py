#!/usr/bin/env python3
"""Displays at scale through the real player: a script creates N displays
(CreateDisplay, 8 x 8) and frees them all (FreeDisplay), in creation order
and in reverse, while the event pump runs as it does for any script. Each
run is a fresh player that makes one cycle only, so every size pays for its
first displays on fresh memory (a repeated cycle would find the heap and the
lists already grown, flattering the small counts). The script times both
halves with its own millisecond timer, started on a tick so that a reading
is the whole milliseconds elapsed; the smaller counts, whose halves last
only a few milliseconds, get more rounds. Each row gives the cost per
display in microseconds (min and median over the rounds, the sizes taken in
a rotated order from round to round so that a slow moment of a shared
machine lands on every size), and the ratio of the largest size's cost to
the smallest's (flat is 1; the goal is at most 2). The last two rows give
the player's processor time (user and system) for both halves per display,
less that of a player that makes none: on a loaded machine the halves'
wall-clock times swing with what else runs, the processor time does not.

Runs on the headless window back-end and, when Xvfb is on PATH, on the X11
back-end under a private Xvfb.

Usage: displays_at_scale.py [BUILD] [--rounds N] [--sizes 1000,10000,100000]

BUILD is the build folder (default build-bench, else build).
"""
import os
import resource
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from startup import find_build, find_tool, start_xvfb  # noqa: E402


def script(n, reverse):
    """Assembler text: N displays created from id 2 on, then freed; each half
    starts on a tick of timer 1 (whole milliseconds) and the two readings are
    printed. Every live value stays in a register below the calls (12 on),
    which may use what lies above them."""
    first, last = 2, n + 1
    free_from, free_to, step = (last, first, -1) if reverse else (first, last, 1)

    def timer(reg):
        return ['GETGLOBAL 12 "gettimer"', "LOADK 13 #1", "CALL 12 2 2", "MOVE %d 12" % reg]

    def on_tick(reg, label):
        # Waits for the timer's next tick and leaves its reading in reg.
        return timer(11) + [label + ":"] + timer(reg) + ["EQ 1 %d 11" % reg, "JMP " + label]

    return "\n".join([
        '.function main maxstack=20 source="=displays"',
        "@1",
        'GETGLOBAL 12 "starttimer"', "LOADK 13 #1", "CALL 12 2 1"] + on_tick(5, "TICK1") + [
        "LOADK 8 #%d" % first, "LOADK 9 #%d" % last, "LOADK 10 #1", "SUB 8 8 10", "JMP MADE",
        "MAKE:",
        'GETGLOBAL 12 "createdisplay"', "MOVE 13 8", "NEWTABLE 14 0 0",
        'SETTABLE 14 "width" #8', 'SETTABLE 14 "height" #8', "CALL 12 3 1",
        "MADE:", "FORLOOP 8 MAKE"] + timer(6) + on_tick(7, "TICK2") + [
        "LOADK 8 #%d" % free_from, "LOADK 9 #%d" % free_to, "LOADK 10 #%d" % step, "SUB 8 8 10", "JMP FREED",
        "FREE:",
        'GETGLOBAL 12 "freedisplay"', "MOVE 13 8", "CALL 12 2 1",
        "FREED:", "FORLOOP 8 FREE"] + timer(4) + [
        "SUB 3 6 5", "SUB 4 4 7",
        'GETGLOBAL 12 "debugprint"', "MOVE 13 3", "MOVE 14 4", "CALL 12 3 1",
        "RETURN 0 1 0", ".end", ""])


def rounds_for(n, sizes, rounds):
    """Rounds for a size: the smaller ones last a few milliseconds a half,
    so they take more readings (up to 4 times as many)."""
    return rounds * min(4, max(1, max(sizes) // n // 10 + 1))


def build_applet(tmp, tools, n, reverse):
    tbasm, mkapplet = tools
    base = os.path.join(tmp, "d%d%s" % (n, "r" if reverse else "f"))
    with open(base + ".tbs", "w") as f:
        f.write(script(n, reverse))
    subprocess.run([tbasm, base + ".tbs", "-o", base + ".tbc"], check=True)
    subprocess.run([mkapplet, base + ".tbc", "-o", base + ".tba"], check=True, stdout=subprocess.DEVNULL)
    return base + ".tba"


def run(player, applet, env):
    """Milliseconds of the creating half and of the freeing half, and the
    processor time of the whole player (user and system, milliseconds).
    Each half starts on a tick, so its reading is the whole milliseconds
    elapsed: half a millisecond is added for the part of the last one."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    out = subprocess.run([player, "-QUIET", "-DEBUGDEVICE", "console", applet], env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=3600)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if out.returncode != 0:
        sys.exit("%s failed: %s" % (applet, out.stderr.decode(errors="replace")))
    made, freed = (float(v) + 0.5 for v in out.stdout.split()[:2])
    cpu = (after.ru_utime + after.ru_stime - before.ru_utime - before.ru_stime) * 1000.0
    return made, freed, cpu


def measure(name, player, applets, sizes, env, rounds):
    # times[(n, reverse)] = [(create ms, free ms, processor ms), ...]; n 0 is the
    # player that makes no display
    times = {key: [] for key in applets}
    for r in range(max(rounds_for(n, sizes, rounds) for n in sizes)):
        order = sizes[r % len(sizes):] + sizes[:r % len(sizes)]
        for n in order + [0]:
            if n and r >= rounds_for(n, sizes, rounds):
                continue
            for reverse in (False, True):
                times[(n, reverse)].append(run(player, applets[(n, reverse)], env))
    print("%s, %s rounds; microseconds per display, min / median"
          % (name, "/".join(str(rounds_for(n, sizes, rounds)) for n in sizes)))
    print("  %-22s" % "" + "".join("%18s" % ("%d" % n) for n in sizes) + "   largest/smallest min / median")
    for reverse in (False, True):
        for half, label in ((0, "create"), (1, "free, reverse" if reverse else "free, in order")):
            if half == 0 and reverse:
                label = "create (then reverse)"
            mins, medians = [], []
            for n in sizes:
                v = [t[half] * 1000.0 / n for t in times[(n, reverse)]]
                mins.append(min(v))
                medians.append(statistics.median(v))
            cells = "".join("%18s" % ("%.2f / %.2f" % (a, b)) for a, b in zip(mins, medians))
            ratio = "%.2f / %.2f" % (mins[-1] / max(mins[0], 1e-9), medians[-1] / max(medians[0], 1e-9))
            print("  %-22s%s   %s" % (label, cells, ratio))
    # The player's processor time less that of a player that makes no
    # display: steady on a loaded machine, where the halves' wall-clock
    # times are not.
    base = min(t[2] for rev in (False, True) for t in times[(0, rev)])
    for reverse in (False, True):
        mins, medians = [], []
        for n in sizes:
            v = [(t[2] - base) * 1000.0 / n for t in times[(n, reverse)]]
            mins.append(min(v))
            medians.append(statistics.median(v))
        cells = "".join("%18s" % ("%.2f / %.2f" % (a, b)) for a, b in zip(mins, medians))
        ratio = "%.2f / %.2f" % (mins[-1] / max(mins[0], 1e-9), medians[-1] / max(medians[0], 1e-9))
        print("  %-22s%s   %s" % ("cpu, both halves" + (" (rev)" if reverse else ""), cells, ratio))


def main():
    argv = sys.argv[1:]
    rounds, sizes = 3, [1000, 10000, 100000]
    if "--rounds" in argv:
        i = argv.index("--rounds")
        rounds = int(argv[i + 1])
        del argv[i:i + 2]
    if "--sizes" in argv:
        i = argv.index("--sizes")
        sizes = [int(v) for v in argv[i + 1].split(",")]
        del argv[i:i + 2]
    build = find_build(argv[0] if argv else None)
    player = os.path.abspath(os.path.join(build, "tamberlyn"))
    tools = find_tool(build, "tbasm"), find_tool(build, "mkapplet")
    with tempfile.TemporaryDirectory() as tmp:
        applets = {(n, rev): build_applet(tmp, tools, n, rev)
                   for n in sizes + [0] for rev in (False, True)}
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "TB_WINDOW_BACKEND")}
        measure("headless back-end", player, applets, sizes, dict(env, TB_WINDOW_BACKEND="headless"), rounds)
        xvfb, display = start_xvfb()
        if not xvfb:
            print("no Xvfb: the X11 rows are left out")
            return
        try:
            measure("X11 back-end (Xvfb)", player, applets, sizes, dict(env, DISPLAY=display,
                                                                       TB_WINDOW_BACKEND="x11"), rounds)
        finally:
            xvfb.terminate()
            xvfb.wait()


if __name__ == "__main__":
    main()
