#!/usr/bin/env python3
"""Time from start to the first explorer window, against an empty Qt window.

The program starts with two emulated drives (each holding a disc) and an images
folder of 50 stored short images, and reports its first window when
VANTOREL_EXIT_AFTER_START is set; the yardstick is `vantorel --empty-window`,
an empty window of the same build, under the same platform plugin. Each run
is timed from its start to the line that reports the first window. The goal:
no more than twice the yardstick's time (median of several runs each, the
two kinds of run alternating).

Usage: tools/startup-bench.py [--runs N] [--images N] [--build DIR]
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
    """Seconds from the start until the program reports its first window;
    what it does while it ends afterwards (freeing its forms, saving its
    configuration) is not counted."""
    start = time.perf_counter()
    proc = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    elapsed = None
    for line in proc.stdout:
        if line.strip() == b"first-window":
            elapsed = time.perf_counter() - start
    proc.wait(timeout=60)
    if elapsed is None:
        sys.exit("no first window from: %s" % " ".join(argv))
    return elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=31)
    parser.add_argument("--images", type=int, default=50)
    parser.add_argument("--build", default=os.environ.get("VANTOREL_BUILD", os.path.join(ROOT, "build")))
    args = parser.parse_args()
    program = os.path.join(args.build, "vantorel")
    discprobe = os.path.join(args.build, "discprobe")

    with tempfile.TemporaryDirectory() as work:
        discs = [make_disc(work, "one", "BENCH_ONE"), make_disc(work, "two", "BENCH_TWO")]
        home = os.path.join(work, "home")
        images = os.path.join(home, "images")
        os.makedirs(images)
        first = os.path.join(images, "image000.CDI")
        subprocess.run([discprobe, discs[0], "save-image", first], check=True, stdout=subprocess.DEVNULL)
        for i in range(1, args.images):
            shutil.copyfile(first, os.path.join(images, "image%03d.CDI" % i))

        env = dict(os.environ, VANTOREL_HOME=home, VANTOREL_EXIT_AFTER_START="1",
                   VANTOREL_EMULATED_DRIVES=";".join(discs))
        env.setdefault("QT_QPA_PLATFORM", "offscreen")
        base_env = dict(env)
        base_env.pop("VANTOREL_EMULATED_DRIVES")

        time_start([program, "--empty-window"], base_env)  # warm the caches
        time_start([program], env)
        # Interleaved, so a busy machine weighs on both sides alike, and each
        # kind first in every other round.
        empties, explorers = [], []
        for round_number in range(args.runs):
            if round_number % 2:
                explorers.append(time_start([program], env))
                empties.append(time_start([program, "--empty-window"], base_env))
            else:
                empties.append(time_start([program, "--empty-window"], base_env))
                explorers.append(time_start([program], env))
        empty, explorer = statistics.median(empties), statistics.median(explorers)

    ratio = explorer / empty
    print("empty window\t%.3f s (median of %d; best %.3f s)" % (empty, args.runs, min(empties)))
    print("explorer (%d images, 2 drives)\t%.3f s (median of %d; best %.3f s)"
          % (args.images, explorer, args.runs, min(explorers)))
    print("ratio\t%.2f (goal: at most 2.00)" % ratio)
    return 0 if ratio <= 2.0 else 1


if __name__ == "__main__":
    sys.exit(main())
