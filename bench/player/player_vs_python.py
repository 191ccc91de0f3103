#!/usr/bin/env python3
"""Times whole runs of the player on small applets against the same
algorithms in CPython and Ruby (the distribution's ruby, when installed),
start-up subtracted on every side, and prints the ratios (peer time / player
time: higher is better for the player), min and median over the rounds.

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
own for the run. bench/programs/suite.py compares the same peers on real
programs.
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import whole_runs  # noqa: E402

# Each benchmark: the applet source (assembler text for tbasm) and the
# Python and Ruby programs doing the same work.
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
# The peers are written as their users write them: the work inside a
# function (module-level names are dictionary lookups in Python), Ruby's
# loops as while loops.
LOOP_PY = "def main():\n    acc = 0\n    for i in range(1, 100000001):\n        acc += i\nmain()\n"
LOOP_RB = "def main\n  acc = 0\n  i = 1\n  while i <= 100000000\n    acc += i\n    i += 1\n  end\nend\nmain\n"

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
FIB_RB = "def fib(n)\n  n < 2 ? n : fib(n - 1) + fib(n - 2)\nend\n%(repeat)d.times { fib(%(n)d) }\n"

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
ARRAY_RB = ("def main\n  t = []\n  i = 0\n  while i < 10000000\n    t << i\n    i += 1\n  end\n"
            "  acc = 0\n  i = 0\n  while i < 10000000\n    acc += t[i]\n    i += 1\n  end\nend\nmain\n")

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
FIELD_RB = ("def main\n  t = { x: 1 }\n  acc = 0\n  i = 0\n  while i < 10000000\n    acc += t[:x]\n"
            "    i += 1\n  end\nend\nmain\n")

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
CONCAT_RB = "def main\n  i = 1\n  while i <= %d\n    r = \"abc#{i}\"\n    i += 1\n  end\nend\nmain\n"

EMPTY = """.function main maxstack=2 source="@empty"
@1
    RETURN 0 1 0
.end
"""

BENCHES = [
    ("numeric loop 10^8", LOOP, LOOP_PY, LOOP_RB),
    ("string-keyed field reads 10^7", FIELD, FIELD_PY, FIELD_RB),
    # Rows of a second or more, whose ratios the start-up's spread hardly moves.
    ("string-keyed field reads 10^8", FIELD.replace("#10000000", "#100000000"),
     FIELD_PY.replace("10000000", "100000000"), FIELD_RB.replace("10000000", "100000000")),
    ("array stores + loads 10^7", ARRAY, ARRAY_PY, ARRAY_RB),
    ("fib(30)", FIB % {"n": 30, "repeat": 1}, FIB_PY % {"n": 30, "repeat": 1}, FIB_RB % {"n": 30, "repeat": 1}),
    ("fib(30) x10, one process", FIB % {"n": 30, "repeat": 10}, FIB_PY % {"n": 30, "repeat": 10},
     FIB_RB % {"n": 30, "repeat": 10}),
    ("fib(32)", FIB % {"n": 32, "repeat": 1}, FIB_PY % {"n": 32, "repeat": 1}, FIB_RB % {"n": 32, "repeat": 1}),
    ("fib(34)", FIB % {"n": 34, "repeat": 1}, FIB_PY % {"n": 34, "repeat": 1}, FIB_RB % {"n": 34, "repeat": 1}),
    ("10^6 concatenations", CONCAT % 1000000, CONCAT_PY % 1000000, CONCAT_RB % 1000000),
    ("10^7 concatenations", CONCAT % 10000000, CONCAT_PY % 10000000, CONCAT_RB % 10000000),
]


def option(name, default=None):
    return sys.argv[sys.argv.index(name) + 1] if name in sys.argv else default


def write_all(folder, tbasm, mkapplet, only):
    """Each row as <n>.tba (ours), <n>.py and <n>.rb; returns the rows as
    (name, {".tba" | ".py" | ".rb": path})."""
    rows = [("start-up", {".tba": whole_runs.make_applet(tbasm, mkapplet, folder, "empty", EMPTY),
                          ".py": whole_runs.write_file(folder, "empty.py", "pass\n"),
                          ".rb": whole_runs.write_file(folder, "empty.rb", "\n")})]
    for i, (name, source, code_py, code_rb) in enumerate(BENCHES):
        if only and only not in name:
            continue
        rows.append((name, {".tba": whole_runs.make_applet(tbasm, mkapplet, folder, "b%d" % i, source),
                            ".py": whole_runs.write_file(folder, "b%d.py" % i, code_py),
                            ".rb": whole_runs.write_file(folder, "b%d.rb" % i, code_rb)}))
    return rows


def main():
    valued = ("--runs", "--only", "--emit", "--against")
    args = [a for k, a in enumerate(sys.argv[1:]) if not a.startswith("--") and sys.argv[k] not in valued]
    runs = int(option("--runs", 5))
    only = option("--only")
    emit = option("--emit")
    against = option("--against")
    build = whole_runs.find_build(args[0] if args else None)
    player = os.path.join(build, "tamberlyn")
    tbasm, mkapplet = whole_runs.find_tool(build, "tbasm"), whole_runs.find_tool(build, "mkapplet")
    if emit:
        # Writes every row's applet and peer programs to a folder, for
        # timing them with other tools.
        os.makedirs(emit, exist_ok=True)
        write_all(emit, tbasm, mkapplet, only)
        return
    peers = whole_runs.peers()
    with whole_runs.Display() as env, tempfile.TemporaryDirectory() as tmp:
        rows = write_all(tmp, tbasm, mkapplet, only)
        print("player %s, CPU time of whole runs, start-up subtracted, %d rounds interleaved" % (player, runs))
        print("peers: %s%s" % (", ".join("%s (%s)" % (p.name, p.argv[0]) for p in peers),
                               "" if len(peers) > 1 else "; ruby not found"))
        if against:
            print("against: %s (its rows marked \"(against)\")" % against)
        # Start-up: the least of three times as many runs, taken off every run.
        empty = rows[0][1]
        players = [("ours", player)] + ([("against", against)] if against else [])
        start = {key: whole_runs.start_up_seconds([exe, empty[".tba"]], 3 * runs, env) for key, exe in players}
        for p in peers:
            start[p.ext] = whole_runs.start_up_seconds(p.argv + [empty[p.ext]], 3 * runs)
        header = "%-30s %9s" % ("", "ours s")
        for p in peers:
            header += " %22s" % (p.name.split()[0] + "/ours min med")
        print(header)
        for name, paths in rows[1:]:
            sides = [(key, [exe, paths[".tba"]], start[key], env) for key, exe in players]
            sides += [(p.ext, p.argv + [paths[p.ext]], start[p.ext], None) for p in peers]
            whole_runs.print_rows(name, sides, players, peers, runs)


main()
