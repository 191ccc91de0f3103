#!/usr/bin/env python3
"""Times whole runs of the player on small applets against the same
algorithms in CPython, start-up subtracted on both sides, and prints the
ratios (CPython time / player time: higher is better for the player).

Usage: bench/player/player_vs_python.py [BUILD_DIR] [--runs N] [--only WORD]
(default 5 runs; start-up and rows under a second get three times as many;
--only runs the rows whose name holds WORD)

BUILD_DIR (default build-bench, else build) must hold tamberlyn and the
test tools tbasm and mkapplet. The player runs with its event pump
installed, as users run it. Python is the system's /usr/bin/python3 when it
exists (named in the output), else the first python3 on PATH. The player
opens its display on $DISPLAY; without one the script starts an Xvfb of its
own for the run.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

# Each benchmark: the applet source (assembler text for tbasm) and the
# Python program doing the same work.
LOOP = """.function main maxstack=8 source="@loop"
@1
    LOADK 0 #0
    LOADK 1 #100000000
    LOADK 2 #1
    LOADK 3 #0
    JMP +1
@2
    ADD 3 3 0
@3
    FORLOOP 0 -2
@4
    RETURN 0 1 0
.end
"""
LOOP_PY = "acc = 0\nfor i in range(1, 100000001):\n    acc += i\n"

FIB_FUNCTION = """.function main maxstack=8 source="@fib"
.function fib params=1 maxstack=4 line=1
@2
    LT 1 0 #2
    JMP small
@3
    GETGLOBAL 1 "fib"
    SUB 2 0 #1
    CALL 1 2 2
    GETGLOBAL 2 "fib"
    SUB 3 0 #2
    CALL 2 2 2
    ADD 1 1 2
    RETURN 1 2 0
@4
small:
    RETURN 0 2 0
.end
@6
    CLOSURE 0 fib
    SETGLOBAL 0 "fib"
"""
# fib(N) called REPEAT times from a numeric loop.
FIB = FIB_FUNCTION + """    LOADK 1 #0
    LOADK 2 #%(repeat)d
    LOADK 3 #1
    JMP +3
@7
    GETGLOBAL 5 "fib"
    LOADK 6 #%(n)d
    CALL 5 2 2
@8
    FORLOOP 1 -4
@9
    RETURN 0 1 0
.end
"""
FIB_PY = ("def fib(n):\n    return n if n < 2 else fib(n - 1) + fib(n - 2)\n"
          "for _ in range(%(repeat)d):\n    fib(%(n)d)\n")

ARRAY = """.function main maxstack=8 source="@array"
@1
    NEWTABLE 0 0 0
    LOADK 1 #0
    LOADK 2 #10000000
    LOADK 3 #1
    JMP +1
@2
    SETTABLE 0 1 1
@3
    FORLOOP 1 -2
@4
    LOADK 1 #0
    LOADK 2 #10000000
    LOADK 3 #1
    LOADK 4 #0
    JMP +2
@5
    GETTABLE 5 0 1
    ADD 4 4 5
@6
    FORLOOP 1 -3
@7
    RETURN 0 1 0
.end
"""
ARRAY_PY = ("t = []\nfor i in range(10000000):\n    t.append(i)\n"
            "acc = 0\nfor i in range(10000000):\n    acc += t[i]\n")

FIELD = """.function main maxstack=8 source="@field"
@1
    NEWTABLE 0 0 1
    SETTABLE 0 "x" #1
    LOADK 1 #0
    LOADK 2 #10000000
    LOADK 3 #1
    LOADK 4 #0
    JMP +2
@2
    GETTABLE 5 0 "x"
    ADD 4 4 5
@3
    FORLOOP 1 -3
@4
    RETURN 0 1 0
.end
"""
FIELD_PY = "t = {'x': 1}\nacc = 0\nfor i in range(10000000):\n    acc += t['x']\n"

CONCAT = """.function main maxstack=8 source="@concat"
@1
    LOADK 1 #0
    LOADK 2 #%d
    LOADK 3 #1
    JMP +3
@2
    LOADK 5 "abc"
    MOVE 6 1
    CONCAT 4 5 6
@3
    FORLOOP 1 -4
@4
    RETURN 0 1 0
.end
"""
CONCAT_PY = "for i in range(1, %d + 1):\n    r = 'abc' + str(i)\n"

EMPTY = """.function main maxstack=2 source="@empty"
@1
    RETURN 0 1 0
.end
"""

BENCHES = [
    ("numeric loop 10^8", LOOP, LOOP_PY),
    ("string-keyed field reads 10^7", FIELD, FIELD_PY),
    ("array stores + loads 10^7", ARRAY, ARRAY_PY),
    ("fib(30)", FIB % {"n": 30, "repeat": 1}, FIB_PY % {"n": 30, "repeat": 1}),
    ("fib(30) x10, one process", FIB % {"n": 30, "repeat": 10}, FIB_PY % {"n": 30, "repeat": 10}),
    ("fib(32)", FIB % {"n": 32, "repeat": 1}, FIB_PY % {"n": 32, "repeat": 1}),
    ("10^6 concatenations", CONCAT % 1000000, CONCAT_PY % 1000000),
    ("10^7 concatenations", CONCAT % 10000000, CONCAT_PY % 10000000),
]


def find_build(arg):
    for d in ([arg] if arg else ["build-bench", "build"]):
        if d and os.path.exists(os.path.join(d, "tamberlyn")):
            return d
    sys.exit("no build with tamberlyn found (give the build folder)")


def find_tool(build, name):
    for p in (os.path.join(build, "tools", name, name), os.path.join(build, "tools", name),
              os.path.join(build, name)):
        if os.path.isfile(p) and os.access(p, os.X_OK):
            return p
    return None


def best_seconds(argv, runs, env=None):
    """The least CPU time (user + system) of `runs` runs of the command: on
    a shared machine wall time mostly measures the other work. A run that
    fails stops the benchmark (its time would mean nothing)."""
    best = float("inf")
    for _ in range(runs):
        proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                stdin=subprocess.DEVNULL, env=env)
        err = proc.stderr.read()
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = 0
        if status != 0:
            sys.exit("%s failed (status %d): %s" % (" ".join(argv), status, err.decode(errors="replace")))
        best = min(best, usage.ru_utime + usage.ru_stime)
    return best


def main():
    args = [a for k, a in enumerate(sys.argv[1:]) if not a.startswith("--") and
            sys.argv[k] not in ("--runs", "--only")]
    runs = 5
    if "--runs" in sys.argv:
        runs = int(sys.argv[sys.argv.index("--runs") + 1])
    only = sys.argv[sys.argv.index("--only") + 1] if "--only" in sys.argv else None
    build = find_build(args[0] if args else None)
    player = os.path.join(build, "tamberlyn")
    tbasm, mkapplet = find_tool(build, "tbasm"), find_tool(build, "mkapplet")
    if not tbasm or not mkapplet:
        sys.exit("tbasm and mkapplet are needed: build them in " + build)
    python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else shutil.which("python3")
    version = subprocess.run([python, "-c", "import sys; print(sys.version.split()[0])"],
                             capture_output=True, text=True).stdout.strip()
    env = dict(os.environ)
    xvfb = None
    if not env.get("DISPLAY"):
        for n in range(90, 140):
            if not os.path.exists("/tmp/.X11-unix/X%d" % n) and not os.path.exists("/tmp/.X%d-lock" % n):
                xvfb = subprocess.Popen(["Xvfb", ":%d" % n, "-nolisten", "tcp", "-screen", "0", "640x480x24"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                for _ in range(100):
                    if os.path.exists("/tmp/.X11-unix/X%d" % n):
                        break
                    time.sleep(0.05)
                env["DISPLAY"] = ":%d" % n
                break
    try:
        run_all(player, tbasm, mkapplet, python, version, runs, env, only)
    finally:
        if xvfb:
            xvfb.terminate()
            xvfb.wait()


def run_all(player, tbasm, mkapplet, python, version, runs, env, only):
    with tempfile.TemporaryDirectory() as tmp:
        def applet(name, source):
            src, chunk, out = (os.path.join(tmp, name + ext) for ext in (".tbs", ".tbc", ".tba"))
            with open(src, "w") as f:
                f.write(source)
            subprocess.run([tbasm, src, "-o", chunk], check=True)
            subprocess.run([mkapplet, chunk, "-o", out], check=True)
            return out

        def script(name, code):
            path = os.path.join(tmp, name + ".py")
            with open(path, "w") as f:
                f.write(code)
            return path

        # Start-up varies more than the work of the short rows: its least
        # time is taken over three times as many runs, and so is the time of
        # any row whose work is under a second.
        base_player = best_seconds([player, applet("empty", EMPTY)], 3 * runs, env)
        base_python = best_seconds([python, script("empty", "pass\n")], 3 * runs)
        print("player %s against CPython %s (%s), CPU time, best of %d, start-up subtracted" %
              (player, version, python, runs))
        print("%-32s %10s %10s %14s" % ("", "player s", "python s", "CPython/ours"))
        for i, (name, source, code) in enumerate(BENCHES):
            if only and only not in name:
                continue
            ours_argv = [player, applet("b%d" % i, source)]
            theirs_argv = [python, script("b%d" % i, code)]
            ours = best_seconds(ours_argv, runs, env) - base_player
            theirs = best_seconds(theirs_argv, runs) - base_python
            if ours < 1.0 or theirs < 1.0:
                ours = min(ours, best_seconds(ours_argv, 2 * runs, env) - base_player)
                theirs = min(theirs, best_seconds(theirs_argv, 2 * runs) - base_python)
            print("%-32s %10.3f %10.3f %13.2fx" % (name, ours, theirs, theirs / ours if ours > 0 else 0))


main()
