#!/usr/bin/env python3
"""Speed of the identifier library against the file command, side by side.

Usage: tools/ident-bench.py [--build BUILD] [--limit N] [--rounds R] FOLDER...

The same list of files goes through `file -b -f` and through the build's
tools/identinfo (full and quick identification of every file, through the
program's binding of libident.so). Each is run once to warm the page cache,
then R times; the best time of each gives files per second and the ratio.
The goal is a ratio of at least 10.
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time


def files_under(folders, limit):
    out = []
    for folder in folders:
        for root, dirs, names in os.walk(folder):
            dirs.sort()
            for n in sorted(names):
                p = os.path.join(root, n)
                if os.path.isfile(p) and not os.path.islink(p) and "\n" not in p:
                    out.append(p)
                    if len(out) >= limit:
                        return out
    return out


def best_time(argv, rounds):
    subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    best = None
    for _ in range(rounds):
        t = time.perf_counter()
        subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        t = time.perf_counter() - t
        best = t if best is None else min(best, t)
    return best


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("folders", nargs="+")
    ap.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    ap.add_argument("--limit", type=int, default=20000)
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    paths = files_under(args.folders, args.limit)
    if not paths:
        sys.exit("no files")
    with tempfile.NamedTemporaryFile("w", delete=False) as f:
        f.write("\n".join(paths) + "\n")
        listing = f.name
    try:
        t_file = best_time(["file", "-b", "-f", listing], args.rounds)
        t_ours = best_time([os.path.join(args.build, "tools", "identinfo"), "-f", listing], args.rounds)
    finally:
        os.unlink(listing)
    n = len(paths)
    print("files:            %d" % n)
    print("file:             %10.0f files/s  (%.3f s)" % (n / t_file, t_file))
    print("libident:         %10.0f files/s  (%.3f s)" % (n / t_ours, t_ours))
    ratio = t_file / t_ours
    print("ratio:            %10.1f  (goal: at least 10)" % ratio)
    sys.exit(0 if ratio >= 10 else 1)


if __name__ == "__main__":
    main()
