#!/usr/bin/env python3
"""The interpreter on real programs: each program of this folder is written
three ways with the same algorithm (NAME.tbs, assembler text for the player;
NAME.py for CPython; NAME.rb for Ruby) and prints one checksum. The driver
builds the applets, checks that the three sides print the same checksum,
then times whole runs, the three sides interleaved round by round, by CPU
time with each side's start-up (its empty program, the least of three times
as many runs) subtracted, and prints the ratios peer time / player time
(above 1 the player is faster), min and median over the rounds.

Usage: bench/programs/suite.py [BUILD_DIR] [--runs N] [--only WORD]
                               [--against PLAYER] [--emit FOLDER]
(default 7 rounds; --only runs the programs whose name holds WORD; --against
times a second player binary, an earlier build say, in the same rounds and
prints its ratios in a row of its own; --emit writes the applets and the
peer programs to FOLDER and exits)

BUILD_DIR (default build-bench, else build) must hold tamberlyn and the test
tools tbasm and mkapplet; the figures mean something on the Release build
(make bench builds it). The peers are the system's python3 and ruby.
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "player"))
import whole_runs  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

EMPTY = """.function main maxstack=2 source="@empty"
@1
    RETURN 0 1 0
.end
"""


def option(name, default=None):
    return sys.argv[sys.argv.index(name) + 1] if name in sys.argv else default


def programs(only):
    names = sorted(f[:-4] for f in os.listdir(HERE) if f.endswith(".tbs"))
    return [n for n in names if not only or only in n]


def last_line(text):
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    return lines[-1] if lines else ""


def main():
    valued = ("--runs", "--only", "--emit", "--against")
    args = [a for k, a in enumerate(sys.argv[1:]) if not a.startswith("--") and sys.argv[k] not in valued]
    runs = int(option("--runs", 7))
    only, emit, against = option("--only"), option("--emit"), option("--against")
    build = whole_runs.find_build(args[0] if args else None)
    player = os.path.join(build, "tamberlyn")
    tbasm, mkapplet = whole_runs.find_tool(build, "tbasm"), whole_runs.find_tool(build, "mkapplet")
    names = programs(only)
    if emit:
        os.makedirs(emit, exist_ok=True)
        for name in names:
            with open(os.path.join(HERE, name + ".tbs")) as f:
                whole_runs.make_applet(tbasm, mkapplet, emit, name, f.read())
        return
    peers = whole_runs.peers()
    if len(peers) < 2:
        print("ruby not found: only CPython is compared (make bench installs ruby)")
    with whole_runs.Display() as env, tempfile.TemporaryDirectory() as tmp:
        empty = whole_runs.make_applet(tbasm, mkapplet, tmp, "empty", EMPTY)
        empty_peer = {".py": whole_runs.write_file(tmp, "empty.py", "pass\n"),
                      ".rb": whole_runs.write_file(tmp, "empty.rb", "\n")}
        players = [("ours", player)] + ([("against", against)] if against else [])
        start = {key: whole_runs.start_up_seconds([exe, empty], 3 * runs, env) for key, exe in players}
        for p in peers:
            start[p.ext] = whole_runs.start_up_seconds(p.argv + [empty_peer[p.ext]], 3 * runs)
        print("player %s, CPU time of whole runs, start-up subtracted, %d rounds interleaved" % (player, runs))
        print("peers: %s" % ", ".join("%s (%s)" % (p.name, p.argv[0]) for p in peers))
        if against:
            print("against: %s (its rows marked \"(against)\")" % against)
        print("load average: %.2f %.2f %.2f" % os.getloadavg())
        header = "%-30s %9s" % ("", "player s")
        for p in peers:
            header += " %22s" % (p.name.split()[0] + "/player min med")
        print(header)
        for name in names:
            applet = whole_runs.make_applet(tbasm, mkapplet, tmp, name, open(os.path.join(HERE, name + ".tbs")).read())
            sides = [(key, [exe, applet], start[key], env) for key, exe in players]
            sides += [(p.ext, p.argv + [os.path.join(HERE, name + p.ext)], start[p.ext], None) for p in peers]
            # The same checksum on every side before anything is timed.
            sums = {key: last_line(whole_runs.output_of(argv, e)) for key, argv, _, e in sides}
            if len(set(sums.values())) != 1:
                sys.exit("%s: the checksums differ: %s" % (name, sums))
            whole_runs.print_rows(name, sides, players, peers, runs)


main()
