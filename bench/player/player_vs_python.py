#!/usr/bin/env python3
"""Times whole runs of the player on small applets against the same
algorithms in CPython and in Lua 5.4 (lua5.4, when installed), start-up
subtracted on every side, and prints the ratios (peer time / player time:
higher is better for the player), min and median over the rounds.

Usage: bench/player/player_vs_python.py [BUILD_DIR] [--runs N] [--only WORD]
                                        [--emit FOLDER] [--against PLAYER]
(default 5 rounds, each running ours and the peers in turn; start-up takes
the least of three times as many runs; --only runs the rows whose name holds
WORD; --emit writes the applets and peer programs to FOLDER and exits;
--against times a second player binary, an earlier build say, in the same
rounds and prints its ratios as a row of their own below each row)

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
# The peers are written as their users write them: Python's work inside a
# function (module-level names are dictionary lookups), Lua's in locals.
LOOP_PY = "def main():\n    acc = 0\n    for i in range(1, 100000001):\n        acc += i\nmain()\n"
LOOP_LUA = "local acc = 0\nfor i = 1, 100000000 do acc = acc + i end\n"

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
          "def main():\n    for _ in range(%(repeat)d):\n        fib(%(n)d)\nmain()\n")
# fib is a global on our side too.
FIB_LUA = ("function fib(n)\n  if n < 2 then return n end\n  return fib(n - 1) + fib(n - 2)\nend\n"
           "for _ = 1, %(repeat)d do fib(%(n)d) end\n")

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
ARRAY_PY = ("def main():\n    t = []\n    for i in range(10000000):\n        t.append(i)\n"
            "    acc = 0\n    for i in range(10000000):\n        acc += t[i]\nmain()\n")
ARRAY_LUA = ("local t = {}\nfor i = 1, 10000000 do t[i] = i end\n"
             "local acc = 0\nfor i = 1, 10000000 do acc = acc + t[i] end\n")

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
FIELD_PY = ("def main():\n    t = {'x': 1}\n    acc = 0\n    for i in range(10000000):\n"
            "        acc += t['x']\nmain()\n")
FIELD_LUA = "local t = {x = 1}\nlocal acc = 0\nfor i = 1, 10000000 do acc = acc + t.x end\n"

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
CONCAT_PY = "def main():\n    for i in range(1, %d + 1):\n        r = 'abc' + str(i)\nmain()\n"
CONCAT_LUA = "for i = 1, %d do local r = 'abc' .. i end\n"

EMPTY = """.function main maxstack=2 source="@empty"
@1
    RETURN 0 1 0
.end
"""

BENCHES = [
    ("numeric loop 10^8", LOOP, LOOP_PY, LOOP_LUA),
    ("string-keyed field reads 10^7", FIELD, FIELD_PY, FIELD_LUA),
    # Rows of a second or more, whose ratios the start-up's spread hardly moves.
    ("string-keyed field reads 10^8", FIELD.replace("#10000000", "#100000000"),
     FIELD_PY.replace("10000000", "100000000"), FIELD_LUA.replace("10000000", "100000000")),
    ("array stores + loads 10^7", ARRAY, ARRAY_PY, ARRAY_LUA),
    ("fib(30)", FIB % {"n": 30, "repeat": 1}, FIB_PY % {"n": 30, "repeat": 1}, FIB_LUA % {"n": 30, "repeat": 1}),
    ("fib(30) x10, one process", FIB % {"n": 30, "repeat": 10}, FIB_PY % {"n": 30, "repeat": 10},
     FIB_LUA % {"n": 30, "repeat": 10}),
    ("fib(32)", FIB % {"n": 32, "repeat": 1}, FIB_PY % {"n": 32, "repeat": 1}, FIB_LUA % {"n": 32, "repeat": 1}),
    ("fib(34)", FIB % {"n": 34, "repeat": 1}, FIB_PY % {"n": 34, "repeat": 1}, FIB_LUA % {"n": 34, "repeat": 1}),
    ("10^6 concatenations", CONCAT % 1000000, CONCAT_PY % 1000000, CONCAT_LUA % 1000000),
    ("10^7 concatenations", CONCAT % 10000000, CONCAT_PY % 10000000, CONCAT_LUA % 10000000),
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


def cpu_seconds(argv, env=None):
    """The CPU time (user + system) of one run of the command: on a shared
    machine wall time mostly measures the other work. A run that fails stops
    the benchmark (its time would mean nothing)."""
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL, env=env)
    err = proc.stderr.read()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = 0
    if status != 0:
        sys.exit("%s failed (status %d): %s" % (" ".join(argv), status, err.decode(errors="replace")))
    return usage.ru_utime + usage.ru_stime


def median(xs):
    xs = sorted(xs)
    n = len(xs)
    return xs[n // 2] if n % 2 else (xs[n // 2 - 1] + xs[n // 2]) / 2


def option(name, default=None):
    return sys.argv[sys.argv.index(name) + 1] if name in sys.argv else default


def main():
    valued = ("--runs", "--only", "--emit", "--against")
    args = [a for k, a in enumerate(sys.argv[1:]) if not a.startswith("--") and sys.argv[k] not in valued]
    runs = int(option("--runs", 5))
    only = option("--only")
    emit = option("--emit")
    against = option("--against")
    build = find_build(args[0] if args else None)
    player = os.path.join(build, "tamberlyn")
    tbasm, mkapplet = find_tool(build, "tbasm"), find_tool(build, "mkapplet")
    if not tbasm or not mkapplet:
        sys.exit("tbasm and mkapplet are needed: build them in " + build)
    python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else shutil.which("python3")
    lua = shutil.which("lua5.4")
    if emit:
        # Writes every row's applet and peer programs to a folder, for
        # timing them with other tools.
        os.makedirs(emit, exist_ok=True)
        write_all(emit, tbasm, mkapplet, only)
        return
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
        with tempfile.TemporaryDirectory() as tmp:
            run_all(tmp, player, tbasm, mkapplet, python, lua, runs, env, only, against)
    finally:
        if xvfb:
            xvfb.terminate()
            xvfb.wait()


def write_all(folder, tbasm, mkapplet, only):
    """Each row as <n>.tba (ours), <n>.py and <n>.lua; returns the paths."""
    def applet(name, source):
        src, chunk, out = (os.path.join(folder, name + ext) for ext in (".tbs", ".tbc", ".tba"))
        with open(src, "w") as f:
            f.write(source)
        subprocess.run([tbasm, src, "-o", chunk], check=True)
        subprocess.run([mkapplet, chunk, "-o", out], check=True)
        return out

    def script(name, ext, code):
        path = os.path.join(folder, name + ext)
        with open(path, "w") as f:
            f.write(code)
        return path

    rows = [("start-up", applet("empty", EMPTY), script("empty", ".py", "pass\n"), script("empty", ".lua", ""))]
    for i, (name, source, code_py, code_lua) in enumerate(BENCHES):
        if only and only not in name:
            continue
        rows.append((name, applet("b%d" % i, source), script("b%d" % i, ".py", code_py),
                     script("b%d" % i, ".lua", code_lua)))
    return rows


def run_all(tmp, player, tbasm, mkapplet, python, lua, runs, env, only, against=None):
    rows = write_all(tmp, tbasm, mkapplet, only)
    version = subprocess.run([python, "-c", "import sys; print(sys.version.split()[0])"],
                             capture_output=True, text=True).stdout.strip()
    peers = [("CPython " + version, python, ".py")] + ([("Lua 5.4", lua, ".lua")] if lua else [])
    print("player %s, CPU time of whole runs, start-up subtracted, %d rounds interleaved" % (player, runs))
    print("peers: %s%s" % (", ".join("%s (%s)" % (n, p) for n, p, _ in peers),
                           "" if lua else "; lua5.4 not found"))
    # Start-up: the least of three times as many runs, taken off every run.
    _, empty_ours, empty_py, empty_lua = rows[0]
    if against:
        print("against: %s (its rows marked \"(against)\")" % against)
    start = {"ours": min(cpu_seconds([player, empty_ours], env) for _ in range(3 * runs)),
             ".py": min(cpu_seconds([python, empty_py]) for _ in range(3 * runs))}
    if lua:
        start[".lua"] = min(cpu_seconds([lua, empty_lua]) for _ in range(3 * runs))
    if against:
        start["against"] = min(cpu_seconds([against, empty_ours], env) for _ in range(3 * runs))
    header = "%-30s %9s" % ("", "ours s")
    for n, _, _ in peers:
        header += " %22s" % (n.split()[0] + "/ours min med")
    print(header)
    for name, ours_path, py_path, lua_path in rows[1:]:
        paths = {".py": py_path, ".lua": lua_path}
        sides = [("ours", player)] + ([("against", against)] if against else [])
        times = {side: [] for side, _ in sides}
        ratios = {side: {ext: [] for _, _, ext in peers} for side, _ in sides}
        for _ in range(runs):
            # Each round runs ours and every peer in turn, so that a change
            # in the machine's speed weighs on both sides of a ratio.
            mine = {side: max(cpu_seconds([exe, ours_path], env) - start[side], 1e-6) for side, exe in sides}
            for side, _ in sides:
                times[side].append(mine[side])
            for _, exe, ext in peers:
                theirs = cpu_seconds([exe, paths[ext]]) - start[ext]
                for side, _ in sides:
                    ratios[side][ext].append(theirs / mine[side])
        for side, _ in sides:
            line = "%-30s %9.3f" % (name if side == "ours" else "  (against)", median(times[side]))
            for _, _, ext in peers:
                line += " %14.2fx %6.2fx" % (min(ratios[side][ext]), median(ratios[side][ext]))
            print(line)


main()
