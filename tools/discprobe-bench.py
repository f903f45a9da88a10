#!/usr/bin/env python3
"""Times discprobe against 7z on one Joliet disc made by genisoimage.

    tools/discprobe-bench.py [MB] [FILES]

Copies the whole tree with `discprobe copy` and `7z x`, and lists it with
`discprobe list` and `7z l`, side by side in one run; prints seconds and the
peak memory of each (from wait4's resource usage).
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROBE = os.path.join(ROOT, "build", "tools", "discprobe")


def run(argv):
    start = time.monotonic()
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv[0]} failed: {proc.stderr.read().decode(errors='replace')}")
    return seconds, usage.ru_maxrss // 1024


def main():
    megabytes = int(sys.argv[1]) if len(sys.argv) > 1 else 200
    files = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
    for tool in ("genisoimage", "7z"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing: run scripts/install-deps.sh")
    if not os.path.exists(PROBE):
        sys.exit("build discprobe first (./test.sh)")
    rng = random.Random(1)
    with tempfile.TemporaryDirectory(prefix="vt-bench-") as work:
        src = os.path.join(work, "src")
        per_file = megabytes * 1024 * 1024 // files
        for i in range(files):
            folder = os.path.join(src, f"folder {i % 40:02d}", f"sub {i % 7}")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, f"file {i:05d}.bin"), "wb") as f:
                f.write(rng.randbytes(rng.randint(0, 2 * per_file)))
        iso = os.path.join(work, "disc.iso")
        subprocess.run(["genisoimage", "-quiet", "-J", "-joliet-long", "-o", iso, src], check=True)
        rows = []
        for name, argv in (
            ("discprobe copy", [PROBE, iso, "copy", os.path.join(work, "probe")]),
            ("7z x", ["7z", "x", "-y", f"-o{os.path.join(work, 'sevenzip')}", iso]),
            ("discprobe list", [PROBE, iso, "list"]),
            ("7z l", ["7z", "l", iso]),
        ):
            if name == "discprobe copy":
                os.makedirs(argv[-1])
            rows.append((name, *run(argv)))
        print(f"{megabytes} MB in {files} files")
        for name, seconds, peak in rows:
            print(f"{name}\t{seconds:.2f} s\t{peak} MB peak")


if __name__ == "__main__":
    main()
