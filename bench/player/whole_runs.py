"""What the whole-process benchmarks of the player share: finding the build
and its tools, turning assembler text into an applet, the peers, the CPU
time of one run, an Xvfb for the player's display, and the rounds that time
the player and its peers interleaved, start-up subtracted on every side.
"""
import os
import shutil
import subprocess
import sys
import time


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
    sys.exit("%s is needed: build it in %s" % (name, build))


def make_applet(tbasm, mkapplet, folder, name, source):
    """Assembles the text into FOLDER/NAME.tba and returns its path."""
    src, chunk, out = (os.path.join(folder, name + ext) for ext in (".tbs", ".tbc", ".tba"))
    with open(src, "w") as f:
        f.write(source)
    subprocess.run([tbasm, src, "-o", chunk], check=True)
    subprocess.run([mkapplet, chunk, "-o", out], check=True)
    return out


def write_file(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write(text)
    return path


class Peer:
    """An interpreter the player is compared with: its name with version,
    the command that runs a program, and the extension of its programs."""

    def __init__(self, name, argv, ext):
        self.name, self.argv, self.ext = name, argv, ext


def version_of(argv, code):
    out = subprocess.run(argv + ["-e" if "ruby" in argv[0] else "-c", code],
                         capture_output=True, text=True)
    return out.stdout.strip()


def peers(want_ruby=True):
    """CPython 3 (the system's /usr/bin/python3 when it exists, else the first
    python3 on PATH) and, when installed, Ruby (the distribution's ruby, which
    runs without YJIT unless asked)."""
    python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else shutil.which("python3")
    found = [Peer("CPython " + version_of([python], "import sys; print(sys.version.split()[0])"),
                  [python], ".py")]
    ruby = shutil.which("ruby") if want_ruby else None
    if ruby:
        found.append(Peer("Ruby " + version_of([ruby], "print RUBY_VERSION"), [ruby], ".rb"))
    return found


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


def output_of(argv, env=None):
    """The standard output of one run of the command; a run that fails stops
    the benchmark."""
    run = subprocess.run(argv, capture_output=True, stdin=subprocess.DEVNULL, env=env)
    if run.returncode != 0:
        sys.exit("%s failed (status %d): %s" % (" ".join(argv), run.returncode,
                                               run.stderr.decode(errors="replace")))
    return run.stdout.decode(errors="replace")


def median(xs):
    xs = sorted(xs)
    n = len(xs)
    return xs[n // 2] if n % 2 else (xs[n // 2 - 1] + xs[n // 2]) / 2


class Display:
    """The player's display: $DISPLAY when set, else an Xvfb of its own,
    stopped by its process id when the block ends."""

    def __enter__(self):
        self.env = dict(os.environ)
        self.xvfb = None
        if self.env.get("DISPLAY"):
            return self.env
        for n in range(90, 140):
            if os.path.exists("/tmp/.X11-unix/X%d" % n) or os.path.exists("/tmp/.X%d-lock" % n):
                continue
            self.xvfb = subprocess.Popen(["Xvfb", ":%d" % n, "-nolisten", "tcp", "-screen", "0", "640x480x24"],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 30
            while not os.path.exists("/tmp/.X11-unix/X%d" % n):
                if self.xvfb.poll() is not None or time.monotonic() > deadline:
                    sys.exit("Xvfb :%d did not start" % n)
                time.sleep(0.05)
            self.env["DISPLAY"] = ":%d" % n
            break
        return self.env

    def __exit__(self, *exc):
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait()


def start_up_seconds(argv, runs, env=None):
    """The least CPU time of RUNS runs of a side's empty program."""
    return min(cpu_seconds(argv, env) for _ in range(runs))


def time_rounds(sides, runs):
    """Runs every side once per round, in turn, RUNS rounds: each side is a
    (key, argv, start-up seconds, env) tuple. Returns {key: [seconds of each
    round, start-up subtracted]}. Interleaving makes a change in the machine's
    speed weigh on both sides of a ratio."""
    times = {key: [] for key, _, _, _ in sides}
    for _ in range(runs):
        for key, argv, start, env in sides:
            times[key].append(max(cpu_seconds(argv, env) - start, 1e-6))
    return times


def ratios(theirs, ours):
    """Per-round ratios (peer time / player time: above 1 the player is
    faster) and their min and median."""
    r = [t / o for t, o in zip(theirs, ours)]
    return min(r), median(r)


def print_rows(name, sides, players, peers, runs):
    """Times SIDES (see time_rounds) in RUNS interleaved rounds and prints a
    row for each player (the first named NAME, a second one "(against)"):
    its median seconds and, for each peer, the min and median of the ratios
    peer time / player time."""
    times = time_rounds(sides, runs)
    for key, _ in players:
        line = "%-30s %9.3f" % (name if key == players[0][0] else "  (against)", median(times[key]))
        for p in peers:
            line += " %14.2fx %6.2fx" % ratios(times[p.ext], times[key])
        print(line, flush=True)
