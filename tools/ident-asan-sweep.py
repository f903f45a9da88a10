#!/usr/bin/env python3
"""Runs the identifier, built with AddressSanitizer and UndefinedBehaviorSanitizer,
over every regular file under the given folders (/usr/share and /usr/lib by
default): a sweep of a machine's real files, not a test.

Usage: tools/ident-asan-sweep.py [--build DIR] [--chunk N] [--seconds S] [FOLDER...]

The sanitizer build (default build-asan, -DVANTOREL_SANITIZE=ON) is configured
when missing, and its identinfo and libident.so are built. The files go
through identinfo (the full and the quick identification, as the program
calls them) in chunks; a chunk that ends with a sanitizer report is run again
file by file to name the files. Prints each such file with the first lines of
its report; exit status 1 when any file made a report or ran out of time.
"""
import argparse
import os
import subprocess
import sys
import tempfile

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
ENV = dict(os.environ,
           ASAN_OPTIONS="halt_on_error=1:detect_leaks=1",
           UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1")


def build(build_dir):
    cache = os.path.join(build_dir, "CMakeCache.txt")
    if not os.path.exists(cache):
        subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DVANTOREL_SANITIZE=ON"],
                       check=True, stdout=subprocess.DEVNULL)
    with open(cache) as f:
        if "VANTOREL_SANITIZE:BOOL=ON" not in f.read():
            sys.exit("%s is not a sanitizer build (-DVANTOREL_SANITIZE=ON)" % build_dir)
    jobs = os.environ.get("VANTOREL_JOBS", "4")
    subprocess.run(["cmake", "--build", build_dir, "-j" + jobs, "--target", "identinfo", "ident"],
                   check=True, stdout=subprocess.DEVNULL)


def files_under(folders):
    for folder in folders:
        for root, dirs, names in os.walk(folder):
            dirs.sort()
            for n in sorted(names):
                p = os.path.join(root, n)
                if "\n" not in p and os.path.isfile(p) and not os.path.islink(p):
                    yield p


def run(tool, paths, seconds):
    with tempfile.NamedTemporaryFile("w", delete=False) as f:
        f.write("\n".join(paths) + "\n")
        name = f.name
    try:
        r = subprocess.run([tool, "-t", str(seconds), "-f", name], env=ENV, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True, errors="replace")
        return r.returncode, r.stderr
    finally:
        os.unlink(name)


def report_lines(stderr):
    keep = [l for l in stderr.splitlines() if "ERROR:" in l or "SUMMARY:" in l or "runtime error" in l
            or l.lstrip().startswith("#")]
    return keep[:12]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("folders", nargs="*", default=["/usr/share", "/usr/lib"])
    ap.add_argument("--build", default=os.path.join(ROOT, "build-asan"))
    ap.add_argument("--chunk", type=int, default=1000)
    ap.add_argument("--seconds", type=int, default=60, help="time limit per file")
    args = ap.parse_args()
    build(args.build)
    tool = os.path.join(args.build, "tools", "identinfo")

    paths = list(files_under(args.folders))
    print("files: %d under %s" % (len(paths), " ".join(args.folders)), flush=True)
    reports, slow = [], []
    for start in range(0, len(paths), args.chunk):
        chunk = paths[start:start + args.chunk]
        while chunk:
            rc, err = run(tool, chunk, args.seconds)
            if rc == 0:
                break
            if rc == 3:  # a file ran out of time; its path ends the message
                late = err.strip().rsplit("time limit exceeded on ", 1)[-1]
                slow.append(late)
                chunk = chunk[chunk.index(late) + 1:] if late in chunk else []
                continue
            for p in chunk:
                rc1, err1 = run(tool, [p], args.seconds)
                if rc1 == 3:
                    slow.append(p)
                elif rc1 != 0:
                    reports.append((p, rc1, report_lines(err1)))
            break
        done = min(start + args.chunk, len(paths))
        if done % (args.chunk * 20) == 0 or done == len(paths):
            print("  %d files, %d with a report" % (done, len(reports)), flush=True)

    for p, rc, lines in reports:
        print("\n%s (exit %d)" % (p, rc))
        for l in lines:
            print("    " + l)
    for p in slow:
        print("\nout of time: %s" % p)
    print("\n%d files, %d with a sanitizer report, %d out of time" % (len(paths), len(reports), len(slow)))
    sys.exit(1 if reports or slow else 0)


if __name__ == "__main__":
    main()
