#!/usr/bin/env python3
"""Time from start to the first explorer window, against an empty window.

The program starts with two emulated drives (each holding a disc) and an images
folder of 50 stored short images, reports its first window and ends, as it
does when VANTOREL_EXIT_AFTER_START is set. Its yardsticks are
`vantorel --empty-window` (an empty window of the same build) and
build/tools/minimalQtWindow (the smallest Qt Widgets program that shows a
window, none of the program's code). The same program showing one line of
text is timed beside them, outside the goal: the difference between the two
minimal windows is what showing any text costs a start (the system's font
configuration loaded, a font found and opened), which the empty window does
not pay and the explorer, its splash first, does. Each run is timed twice:
from its start to the line that reports the first window, and to the end of
the process; the processor time of the whole process (all its threads),
which a busy machine moves least, is reported beside, outside the goal. The
kinds of run take turns, each first in its own rounds, under the offscreen
platform plugin and on an X server (Xvfb, started here, the bare server
without a window manager). The goal: the explorer within 1.5 times the empty
window's median, to the first window and for the whole process,
on both platforms.

--before PROGRAM times another build's explorer in the same rounds.

On X, Qt's accessibility connects to the session bus at a start's first
widget. Without one (DBUS_SESSION_BUS_ADDRESS unset, as under a bare Xvfb)
libdbus looks for it by forking the process to run dbus-launch, which costs
a larger process more (the fork copies its page tables and every page it
writes afterwards faults once more); the program skips that fork where no
dbus-launch is installed (it could only fail). --session-bus gives the X
series a bus of their own (dbus-daemon --session), as a desktop session has.

Usage: tools/startup-bench.py [--runs N] [--images N] [--build DIR] [--platform offscreen|xcb] [--before PROGRAM]
                              [--session-bus]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GOAL = 1.5


def make_disc(work, name, label):
    src = os.path.join(work, name + "-src")
    for i in range(20):
        folder = os.path.join(src, "folder%02d" % i)
        os.makedirs(folder)
        for j in range(25):
            with open(os.path.join(folder, "file%03d.txt" % j), "w") as f:
                f.write("%s %d %d\n" % (label, i, j) * (j + 1))
    iso = os.path.join(work, name + ".iso")
    subprocess.run(["genisoimage", "-quiet", "-J", "-V", label, "-o", iso, src], check=True)
    return iso


def time_start(argv, env):
    """Seconds from the start until the program reports its first window,
    until it has ended (saving its configuration), and the processor time it
    took (user and system, all its threads): the one that a busy machine
    moves least."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    first = None
    for line in proc.stdout:
        if line.strip() == b"first-window" and first is None:
            first = time.perf_counter() - start
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    whole = time.perf_counter() - start
    if first is None or proc.returncode != 0:
        sys.exit("no first window from: %s (status %d)" % (" ".join(argv), proc.returncode))
    return first, whole, usage.ru_utime + usage.ru_stime


def start_xvfb():
    """An Xvfb on a free display (it writes the number on the pipe given),
    kept from starting over when its last client leaves; (process, ":N")."""
    read, write = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                             "-noreset"], pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    with os.fdopen(read, "rb") as pipe:
        while not number.endswith(b"\n"):
            byte = pipe.read(1)
            if not byte:
                break
            number += byte
    if not number.strip():
        proc.kill()
        sys.exit("Xvfb did not start")
    return proc, ":" + number.decode().strip()


def start_session_bus():
    """A session bus of its own: (process, address)."""
    read, write = os.pipe()
    proc = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=%d" % write],
                            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read, "rb") as pipe:
        address = pipe.readline().decode().strip()
    if not address:
        proc.kill()
        sys.exit("dbus-daemon did not start")
    return proc, address


def bench(platform, kinds, runs):
    """{kind: ([first-window seconds], [whole-process seconds], [processor seconds])}."""
    results = {name: ([], [], []) for name, _, _ in kinds}
    for name, argv, env in kinds:  # warm the caches
        time_start(argv, env)
    for round_number in range(runs):
        shift = round_number % len(kinds)
        for name, argv, env in kinds[shift:] + kinds[:shift]:
            for i, value in enumerate(time_start(argv, env)):
                results[name][i].append(value)
    bus = "" if platform != "xcb" else (" with a session bus" if kinds[0][2].get("DBUS_SESSION_BUS_ADDRESS")
                                        else " without a session bus (%s)" % (
                                            "dbus-launch installed: each start forks to run it"
                                            if shutil.which("dbus-launch") else "no dbus-launch"))
    print("%s%s, %d runs each, load average %.1f %.1f %.1f" % ((platform, bus, runs) + os.getloadavg()))
    for name, (firsts, wholes, cpus) in results.items():
        print("  %-34s first window %.3f s (best %.3f s)   whole process %.3f s (best %.3f s)   processor %.3f s"
              % (name, statistics.median(firsts), min(firsts), statistics.median(wholes), min(wholes),
                 statistics.median(cpus)))
    ok = True
    median = {name: tuple(statistics.median(v) for v in values) for name, values in results.items()}
    for yardstick in ("empty window", "minimal Qt window", "minimal Qt window with text"):
        for i, measure in enumerate(("first window", "whole process")):
            ratio = median["explorer"][i] / median[yardstick][i]
            goal = yardstick == "empty window"
            print("  ratio\t%.2f explorer against %s, %s%s" % (ratio, yardstick, measure,
                                                               " (goal: at most %.1f)" % GOAL if goal else ""))
            if goal:
                ok &= ratio <= GOAL
    for i, measure in enumerate(("first window", "whole process")):
        if "explorer before" in median:
            print("  ratio\t%.2f explorer before against empty window, %s"
                  % (median["explorer before"][i] / median["empty window"][i], measure))
        print("  ratio\t%.2f empty window against minimal Qt window, %s"
              % (median["empty window"][i] / median["minimal Qt window"][i], measure))
        print("  ratio\t%.2f minimal Qt window with text against minimal Qt window, %s"
              % (median["minimal Qt window with text"][i] / median["minimal Qt window"][i], measure))
    for name in ("explorer", "explorer before"):
        if name in median:
            print("  ratio\t%.2f %s against empty window, processor time of the whole process"
                  % (median[name][2] / median["empty window"][2], name))
    return ok


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=31)
    parser.add_argument("--images", type=int, default=50)
    parser.add_argument("--build", default=os.environ.get("VANTOREL_BUILD", os.path.join(ROOT, "build")))
    parser.add_argument("--platform", choices=("offscreen", "xcb"), action="append",
                        help="the platform plugin (both unless one is named)")
    parser.add_argument("--before", metavar="PROGRAM", help="another build's vantorel, timed in the same rounds")
    parser.add_argument("--session-bus", action="store_true", help="the X series under a session bus of their own")
    args = parser.parse_args()
    program = os.path.join(args.build, "vantorel")
    discprobe = os.path.join(args.build, "discprobe")
    minimal = os.path.join(args.build, "tools", "minimalQtWindow")
    if not os.path.exists(minimal):
        sys.exit("build the tools first (%s is missing)" % minimal)
    platforms = args.platform or ["offscreen", "xcb"]
    if "xcb" in platforms and not shutil.which("Xvfb"):
        sys.exit("Xvfb is missing: run scripts/install-deps.sh test")
    if args.session_bus and "xcb" in platforms and not shutil.which("dbus-daemon"):
        sys.exit("dbus-daemon is missing: run scripts/install-deps.sh test")

    ok = True
    with tempfile.TemporaryDirectory() as work:
        discs = [make_disc(work, "one", "BENCH_ONE"), make_disc(work, "two", "BENCH_TWO")]
        home = os.path.join(work, "home")
        images = os.path.join(home, "images")
        os.makedirs(images)
        first = os.path.join(images, "image000.CDI")
        subprocess.run([discprobe, discs[0], "save-image", first], check=True, stdout=subprocess.DEVNULL)
        for i in range(1, args.images):
            shutil.copyfile(first, os.path.join(images, "image%03d.CDI" % i))
        print("the explorer: %d stored images, 2 drives" % args.images)

        for platform in platforms:
            xvfb = None
            bus = None
            env = dict(os.environ, VANTOREL_HOME=home, VANTOREL_EXIT_AFTER_START="1",
                       VANTOREL_EMULATED_DRIVES=";".join(discs), QT_QPA_PLATFORM=platform)
            if platform == "xcb":
                xvfb, env["DISPLAY"] = start_xvfb()
                if args.session_bus:
                    bus, env["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus()
            base_env = dict(env)
            base_env.pop("VANTOREL_EMULATED_DRIVES")
            kinds = [("explorer", [program], env), ("empty window", [program, "--empty-window"], base_env),
                     ("minimal Qt window", [minimal], base_env),
                     ("minimal Qt window with text", [minimal, "--text"], base_env)]
            if args.before:
                kinds.append(("explorer before", [args.before], env))
            try:
                ok &= bench(platform, kinds, args.runs)
            finally:
                for server in (bus, xvfb):
                    if server:
                        server.terminate()
                        server.wait()
    print("%s the explorer within %.1f times the empty window" % ("ok  " if ok else "MISS", GOAL))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
